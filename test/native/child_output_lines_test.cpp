/*
 * Checks the reader that splits a child's output into lines while it arrives in chunks. A test
 * feeds bytes, gets the finished lines through a callback, and calls finish for a last line that
 * has no break. Next to the lines, the reader keeps the raw output, up to a limit. Most cases run
 * under many chunkings, because the place of a cut must change neither the lines nor the kept
 * bytes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "process/text/ChildOutputLines.h"

namespace {

using Lines = std::vector<std::string>;

// Feeds `output` in the chunks that end at `cuts`, then ends it.
Lines linesOf(const std::string& output, const std::vector<size_t>& cuts, std::string& whole) {
  ChildOutputLines reader;
  Lines lines;
  // The view is copied into a string at once, so the collected lines do not depend on the reader's
  // buffer after the call.
  const auto collect = [&lines](std::string_view line) { lines.emplace_back(line); };
  size_t from = 0;
  for (size_t cut : cuts) {
    reader.feed(output.data() + from, cut - from, collect);
    from = cut;
  }
  reader.feed(output.data() + from, output.size() - from, collect);
  reader.finish(collect);
  // The second finish must add nothing: the last line was already handed out by the first.
  reader.finish(collect);
  whole = reader.output();
  return lines;
}

TEST(ChildOutputLines, SameLinesForEveryChunking) {
  struct Case {
    // A carriage return and a line feed each end a line, and empty lines are dropped, which is why
    // "\r\n" gives no extra one. Blanks and NUL bytes are content. The text with NULs is built
    // with its length, as the literal would otherwise end at the first NUL.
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
    // No cut feeds the output whole; {0, 0} puts two empty chunks before it.
    std::vector<std::vector<size_t>> chunkings = {{}, {0, 0}};
    std::vector<size_t> everyByte;
    // The cut at 4 parts "one\r\ntwo" between the carriage return and the line feed, and must not
    // bring an empty line. The cut at the full size makes the last chunk empty.
    for (size_t cut = 0; cut <= c.output.size(); ++cut) {
      chunkings.push_back({cut});
      everyByte.push_back(cut);
    }
    chunkings.push_back(everyByte);
    for (const std::vector<size_t>& cuts : chunkings) {
      std::string whole;
      EXPECT_EQ(linesOf(c.output, cuts, whole), c.lines) << c.output << " cut " << testing::PrintToString(cuts);
      EXPECT_EQ(whole, c.output);
    }
  }
}

// Only the first bytes are kept, up to the limit; the lines of the whole output still come,
// a line that runs across the limit included, however the output is cut.
TEST(ChildOutputLines, KeepsTheBytesUpToItsLimitAndFindsEveryLine) {
  // The limit counts raw bytes, breaks included: 5 keeps "one\r\n". It cuts only what is kept, so
  // "abcdef" still comes whole with a limit of 3.
  struct Case {
    std::string output;
    size_t limit;
    std::string kept;
    Lines lines;
  } cases[] = {
      {"one\r\ntwo\r\nthree", 5, "one\r\n", {"one", "two", "three"}},
      {"one\r\ntwo", 0, "", {"one", "two"}},
      {"abcdef\nxy", 3, "abc", {"abcdef", "xy"}},
      {"ab\n", 3, "ab\n", {"ab"}},
      {"ab\n", 100, "ab\n", {"ab"}},
  };
  for (const Case& c : cases) {
    for (size_t chunk = 1; chunk <= c.output.size(); ++chunk) {
      ChildOutputLines reader(c.limit);
      Lines lines;
      const auto collect = [&lines](std::string_view line) { lines.emplace_back(line); };
      for (size_t at = 0; at < c.output.size(); at += chunk)
        reader.feed(c.output.data() + at, std::min(chunk, c.output.size() - at), collect);
      reader.finish(collect);
      EXPECT_EQ(lines, c.lines) << c.output << " limit " << c.limit << " chunk " << chunk;
      EXPECT_EQ(reader.output(), c.kept) << c.output << " limit " << c.limit << " chunk " << chunk;
    }
  }
}

// A line longer than the line limit comes in pieces of that length, however the output is
// cut; the kept bytes are the whole output.
TEST(ChildOutputLines, LinesLongerThanTheLineLimitComeInPieces) {
  // A line of exactly 3 bytes comes once, with no empty piece when its break follows; "abcdefgh"
  // gives 3, 3 and 2 bytes.
  struct Case {
    std::string output;
    Lines lines;
  } cases[] = {
      {"abcdefgh\nxy", {"abc", "def", "gh", "xy"}},
      {"abc\n", {"abc"}},
      {"abcdef", {"abc", "def"}},
      {"abcd\r\n", {"abc", "d"}},
      {"\r\nabc\rab", {"abc", "ab"}},
      {"abcabcabca", {"abc", "abc", "abc", "a"}},
  };
  for (const Case& c : cases) {
    for (size_t chunk = 1; chunk <= c.output.size(); ++chunk) {
      // With npos the kept output has no limit in effect, so that the line limit of 3 is tested
      // alone.
      ChildOutputLines reader(std::string::npos, 3);
      Lines lines;
      const auto collect = [&lines](std::string_view line) { lines.emplace_back(line); };
      for (size_t at = 0; at < c.output.size(); at += chunk)
        reader.feed(c.output.data() + at, std::min(chunk, c.output.size() - at), collect);
      reader.finish(collect);
      EXPECT_EQ(lines, c.lines) << c.output << " chunk " << chunk;
      EXPECT_EQ(reader.output(), c.output) << c.output << " chunk " << chunk;
    }
  }
}

TEST(ChildOutputLines, LinesComeAsSoonAsTheirBreakArrives) {
  ChildOutputLines reader;
  Lines lines;
  const auto collect = [&lines](std::string_view line) { lines.emplace_back(line); };
  reader.feed("ab", 2, collect);
  EXPECT_TRUE(lines.empty());
  // The carriage return ends "abc" without waiting to see whether a line feed follows; "d" stays
  // pending until its own break.
  reader.feed("c\rd", 3, collect);
  EXPECT_EQ(lines, Lines{"abc"});
  reader.feed("\n", 1, collect);
  EXPECT_EQ(lines, (Lines{"abc", "d"}));
  // Nothing is pending after the last line feed, so finish adds no line.
  reader.finish(collect);
  EXPECT_EQ(lines, (Lines{"abc", "d"}));
  EXPECT_EQ(reader.output(), "abc\rd\n");
}

}  // namespace
