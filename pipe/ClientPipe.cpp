/*
 * Turns a pipe name into a connected handle with its read mode set. Both create methods hand over
 * to the helper of the same name: it lets the configured count replace the caller's, has
 * connectClient repeat attempt until one opens, then sets the mode. The handle stays in a VHandle
 * throughout, so an error in a later step closes it.
 */
#include "pipe/ClientConnect.h"
#include "pipe/ConnectTryCount.h"
#include "pipe/Pipe.h"
#include "runtime/ThreadCancelation.h"
#include "runtime/vexception.h"

namespace Con {

namespace {

// An attempt is not interrupted half-way: a request made during it is carried out when it
// ends, and the handle it opened is closed on the way out.
VHandle attempt(OpenAttempt open, const std::wstring& name, DWORD access, bool overlapped, DWORD& error) {
  ThreadCancelation::CancelationPoint point(ThreadCancelation::Deferred);
  VHandle pipe(open(name, access, overlapped));
  // Taken before leave(), because whatever runs there may overwrite the thread's last error. After
  // a successful open the value means nothing, and connectClient does not look at it.
  error = GetLastError();
  point.leave();
  return pipe;
}

void setMode(HANDLE pipe, DWORD mode, const std::wstring& name, const char* location) {
  if (!SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr))
    throwOsError(L"Unable to set mode of pipe " + name, GetLastError(), ThrowLocation{std::wstring(), location, __LINE__});
}

VHandle create(const std::wstring& name, DWORD access, DWORD mode, DWORD tryCount, bool overlapped,
               const char* location) {
  VHandle pipe = connectClient(name, access, overlapped, connectTryCount().apply(tryCount), location);
  setMode(pipe.get(), mode, name, location);
  return pipe;
}

}  // namespace

VHandle connectClient(const std::wstring& name, DWORD access, bool overlapped, DWORD tryCount,
                      const char* location, OpenAttempt open) {
  const std::wstring failure = L"Unable to connect to pipe " + name;
  // With a count of 3 and a pipe that stays busy, three opens are made, each followed by a wait,
  // before the final error. A count of 0 opens nothing and goes straight to that error.
  for (DWORD tried = 0; tried < tryCount; ++tried) {
    DWORD error = ERROR_SUCCESS;
    VHandle pipe = attempt(open, name, access, overlapped, error);
    if (pipe.valid()) return pipe;
    if (error != ERROR_PIPE_BUSY) throwOsError(failure, error, ThrowLocation{std::wstring(), location, __LINE__});
    // A successful wait reserves nothing: another client may take the free instance first, which
    // costs one more attempt. A failed wait can return at once, so the sleep keeps the loop from
    // spinning.
    if (!WaitNamedPipeW(name.c_str(), 1000)) sleep(50);
  }
  if (overlapped) throwOsError(failure, ERROR_PIPE_BUSY, ThrowLocation{std::wstring(), location, __LINE__});
  throw vexception(failure, ThrowLocation{std::wstring(), location, __LINE__});
}

VHandle ClientPipe::create(const std::wstring& name, DWORD access, DWORD mode, DWORD tryCount) {
  return Con::create(name, access, mode, tryCount, false, "Con::ClientPipe::create");
}

VHandle ClientOverlappedPipe::create(const std::wstring& name, DWORD access, DWORD mode, DWORD tryCount) {
  return Con::create(name, access, mode, tryCount, true, "Con::ClientOverlappedPipe::create");
}

}  // namespace Con
