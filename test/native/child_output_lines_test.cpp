/*
 * Checks that a child's output is split into the same lines however the reads happen to cut it.
 * Bytes go in through feed, which hands over complete lines, and finish hands over a last line
 * that has no break. The reader also keeps the raw output, which must equal the input byte for
 * byte.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process/text/ChildOutputLines.h"

namespace {

using Lines = std::vector<std::string>;

// Feeds `output` in the chunks that end at `cuts`, then ends it.
Lines linesOf(const std::string& output, const std::vector<size_t>& cuts, std::string& whole) {
  ChildOutputLines reader;
  Lines lines;
  const auto collect = [&lines](std::string_view line) { lines.emplace_back(line); };
  size_t from = 0;
  for (size_t cut : cuts) {
    reader.feed(output.data() + from, cut - from, collect);
    from = cut;
  }
  reader.feed(output.data() + from, output.size() - from, collect);
  reader.finish(collect);
  // A second finish must add nothing; a repeated last line would show up in the comparison.
  reader.finish(collect);
  whole = reader.output();
  return lines;
}

TEST(ChildOutputLines, SameLinesForEveryChunking) {
  struct Case {
    std::string output;
    Lines lines;
  } cases[] = {
      {"one\r\ntwo", {"one", "two"}},
      {"one\r\ntwo\r\n", {"one", "two"}},
      {"", {}},
      {"\r\n\r\n\n\r", {}},
      {"x", {"x"}},
      {"a\rb\nc\r\n\nd", {"a", "b", "c", "d"}},
      {"\n  \n\t\n", {"  ", "\t"}},
      {std::string("a\0b\r\n\0", 6), {std::string("a\0b", 3), std::string("\0", 1)}},
      {"\xff\xe9t\xe9\r\n\x80", {"\xff\xe9t\xe9", "\x80"}},
  };
  for (const Case& c : cases) {
    // Beside the whole text in one piece, two empty feeds come first: they must neither make a
    // line nor end one.
    std::vector<std::vector<size_t>> chunkings = {{}, {0, 0}};
    std::vector<size_t> everyByte;
    for (size_t cut = 0; cut <= c.output.size(); ++cut) {
      chunkings.push_back({cut});
      everyByte.push_back(cut);
    }
    // Cuts at every position feed one byte at a time, which also parts each CR from its LF.
    chunkings.push_back(everyByte);
    for (const std::vector<size_t>& cuts : chunkings) {
      std::string whole;
      EXPECT_EQ(linesOf(c.output, cuts, whole), c.lines) << c.output << " cut " << testing::PrintToString(cuts);
      EXPECT_EQ(whole, c.output);
    }
  }
}

TEST(ChildOutputLines, LinesComeAsSoonAsTheirBreakArrives) {
  ChildOutputLines reader;
  Lines lines;
  const auto collect = [&lines](std::string_view line) { lines.emplace_back(line); };
  reader.feed("ab", 2, collect);
  EXPECT_TRUE(lines.empty());
  // The CR alone completes "abc", without waiting to see whether an LF follows.
  reader.feed("c\rd", 3, collect);
  EXPECT_EQ(lines, Lines{"abc"});
  reader.feed("\n", 1, collect);
  EXPECT_EQ(lines, (Lines{"abc", "d"}));
  reader.finish(collect);
  EXPECT_EQ(lines, (Lines{"abc", "d"}));
  EXPECT_EQ(reader.output(), "abc\rd\n");
}

}  // namespace
