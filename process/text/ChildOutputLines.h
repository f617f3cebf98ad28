#pragma once
// The lines of a child's output as it arrives in chunks of any size (no Windows header).
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

// Keeps the first bytes of the output, up to a limit (8-bit, carriage returns, line feeds
// and NULs included), and finds the lines of all of it: a carriage return or a line feed
// ends a line, empty lines are dropped, and a non-empty last line counts once the output
// has ended. A line longer than the line limit (at least 1) comes in pieces of that many
// bytes, the last piece holding the rest. The lines are the same however the output is cut
// into chunks, and the same as a byte-by-byte reading; only the part of the line still
// open, at most the line limit, is held beside the kept bytes.
class ChildOutputLines {
 public:
  explicit ChildOutputLines(size_t keptLimit = std::string::npos, size_t lineLimit = std::string::npos)
      : keptLimit_(keptLimit), lineLimit_(lineLimit) {}

  // Adds `size` bytes and calls `onLine(std::string_view)` for each non-empty line they
  // complete, in order, without its line break. The view lasts until the next call.
  template <class OnLine>
  void feed(const char* bytes, size_t size, OnLine&& onLine) {
    if (output_.size() < keptLimit_) keep(bytes, std::min(size, keptLimit_ - output_.size()));
    const char* const end = bytes + size;
    const char* start = bytes;
    for (const char* at = std::find_if(start, end, isBreak); at != end; at = std::find_if(start, end, isBreak)) {
      start = fullPieces(start, at, onLine);
      if (line_.empty()) {
        if (at > start) onLine(std::string_view(start, size_t(at - start)));
      } else {
        line_.append(start, at);
        onLine(std::string_view(line_));
        line_.clear();
      }
      start = at + 1;
    }
    line_.append(fullPieces(start, end, onLine), end);
  }

  // The output has ended: calls `onLine` for a non-empty last line.
  template <class OnLine>
  void finish(OnLine&& onLine) {
    if (line_.empty()) return;
    onLine(std::string_view(line_));
    line_.clear();
  }

  // The kept bytes: the whole output while it stays within the limit.
  const std::string& output() const { return output_; }

 private:
  static bool isBreak(char c) { return c == '\r' || c == '\n'; }

  // Hands on a piece of the line limit's length while the open line and the line's bytes
  // [start, end) that follow it run beyond that limit: where the rest of them starts.
  template <class OnLine>
  const char* fullPieces(const char* start, const char* end, OnLine& onLine) {
    while (line_.size() + size_t(end - start) > lineLimit_) {
      const size_t taken = lineLimit_ - line_.size();
      if (line_.empty()) {
        onLine(std::string_view(start, taken));
      } else {
        line_.append(start, taken);
        onLine(std::string_view(line_));
        line_.clear();
      }
      start += taken;
    }
    return start;
  }

  // Grows the kept bytes by doubling, but never beyond the limit: the last growth does not
  // take twice the memory the limit allows.
  void keep(const char* bytes, size_t size) {
    const size_t needed = output_.size() + size;
    if (needed > output_.capacity()) output_.reserve(std::min(std::max(needed, 2 * output_.capacity()), keptLimit_));
    output_.append(bytes, size);
  }

  std::string output_;
  std::string line_;  // the line still open
  size_t keptLimit_;
  size_t lineLimit_;
};
