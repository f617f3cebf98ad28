#pragma once
// The module's one connection to the impersonation service, created on demand and closed
// when the module unloads, and the module-wide lock held for a whole exchange over it.
#include <windows.h>

#include <cstdint>
#include <string>

#include "pipe/Pipe.h"
#include "runtime/Sync.h"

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

// The end of the time limit of one answer (or of one part of a request), from now.
Deadline answerDeadline();

// Writes the request's first two integers. Whenever a write finds the pipe finished (the
// service closed it since the last exchange) the connection is dropped, made anew, and the
// request starts again from its first integer. A connection that holds bytes no request
// asked for is replaced before anything is written.
void startRequest(uint32_t first, uint32_t flags);
// Transfer all of `bytes` / `size` bytes whatever the message boundaries, else raise
// "Completed only %d of %d bytes": the peer's going away is a failure in the middle of an
// exchange. Past `deadline` they raise Con::AnswerTimeout, naming the pipe.
void writeAll(const std::string& bytes, const Deadline& deadline);
std::string readExactly(size_t size, const Deadline& deadline);
// What the service has sent beyond the bytes read so far.
DWORD unreadBytes();

}  // namespace ImpersonationChannel
