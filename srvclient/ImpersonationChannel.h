#pragma once
// The module's one connection to the impersonation service, created on demand and closed
// when the module unloads, and the module-wide lock held for a whole exchange over it.
#include <windows.h>

#include <cstdint>
#include <string>

#include "pipe/Pipe.h"

namespace ImpersonationChannel {

// "\\.\pipe\" + "KDX_pipe" of the configuration, or the built-in name.
std::wstring pipeName();

// Holds the module-wide lock for its scope.
class Lock {
 public:
  Lock();
  ~Lock();
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
};

// The connection, connected first when there is none with a valid handle. A new connection
// is used only once its server has passed RunTime::requireTrustedPipeServer.
Con::OverlappedPipe& connection();
// Closes the connection; the next use connects again.
void drop() noexcept;

// Writes `value`, dropping the connection and connecting again whenever the write finds
// the pipe finished (the service closed it since the last exchange).
void writeReconnecting(uint32_t value);
// Transfers all of `bytes` / `size` bytes, else raises "Completed only %d of %d bytes":
// the peer's going away is a failure in the middle of an exchange.
void writeAll(const std::string& bytes);
std::string readExactly(size_t size);

}  // namespace ImpersonationChannel
