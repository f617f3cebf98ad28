// Splits 16 MiB of 40-byte lines, fed in 64 KiB chunks as a pipe delivers them, against a
// bare loop over the same chunks that keeps the whole output and counts the line feeds.
// Prints the best of several runs, the throughput and the ratio.
#include <algorithm>
#include <cstdio>
#include <string>

#include "bench/text/BestTime.h"
#include "process/text/ChildOutputLines.h"

namespace {

constexpr size_t kOutputBytes = 16u << 20;
constexpr size_t kChunkBytes = 64u << 10;
constexpr int kRuns = 7;

std::string childOutput() {
  std::string output;
  output.reserve(kOutputBytes + 64);
  char line[48];
  for (unsigned n = 0; output.size() < kOutputBytes; ++n) {
    std::snprintf(line, sizeof line, "output line %08u of the child ....\r\n", n);
    output += line;
  }
  return output;
}

size_t splitLines(const std::string& output) {
  ChildOutputLines reader;
  size_t lines = 0, bytes = 0;
  const auto count = [&](std::string_view line) {
    ++lines;
    bytes += line.size();
  };
  for (size_t at = 0; at < output.size(); at += kChunkBytes)
    reader.feed(output.data() + at, std::min(kChunkBytes, output.size() - at), count);
  reader.finish(count);
  return lines + bytes + reader.output().size();
}

size_t bareLoop(const std::string& output) {
  std::string whole;
  size_t lines = 0;
  for (size_t at = 0; at < output.size(); at += kChunkBytes) {
    const size_t size = std::min(kChunkBytes, output.size() - at);
    whole.append(output.data() + at, size);
    lines += std::count(output.data() + at, output.data() + at + size, '\n');
  }
  return lines + whole.size();
}

}  // namespace

int main() {
  const std::string output = childOutput();
  std::printf("line lengths: %zu bytes\n", std::string_view(output).find('\n') + 1);
  volatile size_t sink = 0;
  const double split = bestSeconds(kRuns, [&] { sink = sink + splitLines(output); });
  const double bare = bestSeconds(kRuns, [&] { sink = sink + bareLoop(output); });
  const double megabytes = double(output.size()) / 1e6;
  std::printf("ChildOutputLines: %.1f ms, %.0f MB/s\n", split * 1e3, megabytes / split);
  std::printf("bare loop:        %.1f ms, %.0f MB/s\n", bare * 1e3, megabytes / bare);
  std::printf("ratio: %.2f\n", split / bare);
  return 0;
}
