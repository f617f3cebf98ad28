#pragma once
// "PipeConnectTryCount" of the configuration: when set and not 0 it replaces the callers'
// try counts. It is read again on every sixteenth connection; a read that throws turns the
// reading off for good, and the last value read stays in force.
#include <windows.h>

#include <atomic>
#include <cstdint>

namespace Con {

class ConnectTryCount {
 public:
  // `read(value)` returns the platform's status (0 with the value filled in) and may throw.
  using Read = LONG (*)(DWORD& value);
  constexpr explicit ConnectTryCount(Read read) : read_(read) {}

  // The count a connection with the caller's `tryCount` uses.
  DWORD apply(DWORD tryCount) noexcept;

 private:
  Read read_;
  std::atomic<uint32_t> calls_{0};
  std::atomic<bool> reading_{true};
  std::atomic<DWORD> configured_{0};
};

// The value from the configuration key, 32-bit view.
LONG readConfiguredTryCount(DWORD& value);
// The module's setting, used by every client connection.
ConnectTryCount& connectTryCount();

}  // namespace Con
