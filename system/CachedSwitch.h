#pragma once
// A configuration switch that is read again on every sixteenth query and answered from
// its cache in between, so that frequent callers (every log line) stay cheap.
#include <atomic>
#include <cstdint>

class CachedSwitch {
 public:
  // `read(value)` returns the platform's status (0 with the value filled in) and may throw.
  // A non-zero status keeps the cache; a read that throws answers off for that query.
  template <class Read>
  bool query(const Read& read) noexcept {
    if (queries_.fetch_add(1) % 16 != 0) return on_;
    try {
      uint32_t value = 0;
      if (read(value) == 0) on_ = value != 0;
    } catch (...) {
      return false;
    }
    return on_;
  }

 private:
  std::atomic<uint32_t> queries_{0};
  bool on_ = false;
};
