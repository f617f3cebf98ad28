#pragma once
// The lines of a child's output as it arrives in chunks of any size (no Windows header).
#include <cstddef>
#include <string>
#include <string_view>

// Keeps every byte of the output (8-bit, carriage returns, line feeds and NULs included)
// and finds its lines: a carriage return or a line feed ends a line, empty lines are
// dropped, and a non-empty last line counts once the output has ended. The lines are the
// same however the output is cut into chunks, and the same as a byte-by-byte reading.
class ChildOutputLines {
 public:
  // Adds `size` bytes and calls `onLine(std::string_view)` for each non-empty line they
  // complete, in order, without its line break. The view lasts until the next call.
  template <class OnLine>
  void feed(const char* bytes, size_t size, OnLine&& onLine) {
    size_t at = output_.size();
    output_.append(bytes, size);
    for (const size_t end = output_.size(); at < end; ++at) {
      const char c = output_[at];
      if (c != '\r' && c != '\n') continue;
      if (at > lineStart_) onLine(std::string_view(output_.data() + lineStart_, at - lineStart_));
      lineStart_ = at + 1;
    }
  }

  // The output has ended: calls `onLine` for a non-empty last line.
  template <class OnLine>
  void finish(OnLine&& onLine) {
    if (output_.size() > lineStart_)
      onLine(std::string_view(output_.data() + lineStart_, output_.size() - lineStart_));
    lineStart_ = output_.size();
  }

  const std::string& output() const { return output_; }

 private:
  std::string output_;
  size_t lineStart_ = 0;
};
