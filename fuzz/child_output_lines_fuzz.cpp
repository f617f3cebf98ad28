// Any chunking of a child's output gives the lines of the byte-by-byte reading: a current
// line that a carriage return or line feed logs when it is not empty, and logs once more at
// the end of the stream.
#include <algorithm>

#include "fuzz/FuzzInput.h"
#include "process/text/ChildOutputLines.h"

namespace {

using Lines = std::vector<std::string>;

Lines referenceLines(const std::string& output) {
  Lines lines;
  std::string line;
  for (char byte : output) {
    if (byte != '\r' && byte != '\n') {
      line += byte;
    } else if (!line.empty()) {
      lines.push_back(line);
      line.clear();
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

Lines chunkedLines(const std::string& output, const std::vector<size_t>& chunkSizes) {
  ChildOutputLines reader;
  Lines lines;
  const auto collect = [&lines](std::string_view line) { lines.emplace_back(line); };
  for (size_t at = 0, chunk = 0; at < output.size(); ++chunk) {
    const size_t size = std::min(chunkSizes[chunk % chunkSizes.size()], output.size() - at);
    reader.feed(output.data() + at, size, collect);
    at += size;
  }
  reader.finish(collect);
  FUZZ_CHECK(reader.output() == output);
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  FuzzedDataProvider data(bytes, size);
  std::vector<size_t> chunkSizes(data.ConsumeIntegralInRange<size_t>(1, 8));
  for (size_t& chunkSize : chunkSizes) chunkSize = data.ConsumeIntegralInRange<size_t>(0, 80);
  if (chunkSizes[0] == 0) chunkSizes[0] = 1;
  const std::string output = fuzzBody(data, std::vector<std::string>{"a", "b", "\r", "\n", "\r\n", std::string(1, '\0'),
                                                                    "\xff", " ", "line\r\n"});
  const Lines expected = referenceLines(output);
  FUZZ_CHECK(chunkedLines(output, chunkSizes) == expected);
  FUZZ_CHECK(chunkedLines(output, {1}) == expected);
  return 0;
}
