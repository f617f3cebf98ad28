#include "pipe/Pipe.h"

#include "runtime/Strings.h"

namespace Con {

namespace {

VHandle duplicateInheritable(HANDLE handle) {
  // INVALID_HANDLE_VALUE has the same value as the pseudo-handle of the current process, so
  // without this test copying a closed pipe would yield a handle to the process.
  if (!handle || handle == INVALID_HANDLE_VALUE) return VHandle();
  const HANDLE self = GetCurrentProcess();
  HANDLE copy = INVALID_HANDLE_VALUE;
  if (!DuplicateHandle(self, handle, self, &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
    throwOsError(L"Unable to duplicate handle", GetLastError(), VLOC("Con::Pipe::Pipe"));
  return VHandle(copy);
}

}  // namespace

// `finished_` is worked out from `handle_`, which works because `handle_` is declared first and so
// initialised first.
Pipe::Pipe(HANDLE handle) : handle_(handle), finished_(!handle_.valid()) {}

Pipe::Pipe(const Pipe& other) : handle_(duplicateInheritable(other.handle())), finished_(other.finished_) {}

Pipe::~Pipe() = default;

// A server that disconnected its client (rather than closing its end) leaves the client's
// reads and writes failing with ERROR_PIPE_NOT_CONNECTED.
bool Pipe::peerGone(DWORD error) {
  if (error != ERROR_HANDLE_EOF && error != ERROR_BROKEN_PIPE && error != ERROR_NO_DATA &&
      error != ERROR_PIPE_NOT_CONNECTED)
    return false;
  finished_ = true;
  return true;
}

void Pipe::requireExact(bool exact, DWORD done, DWORD asked, ThrowLocation location) {
  if (exact && done != asked)
    throw vexception(formatString(L"Completed only %d of %d bytes", int(done), int(asked)), std::move(location));
}

DWORD Pipe::read(void* buffer, DWORD size, bool exact) {
  if (finished_) return 0;
  DWORD done = 0;
  if (!ReadFile(handle(), buffer, size, &done, nullptr)) {
    const DWORD error = GetLastError();
    if (peerGone(error)) return 0;
    if (error == ERROR_MORE_DATA) return done;
    throwOsError(L"Unable to read from pipe", error, VLOC("Con::Pipe::read"));
  }
  requireExact(exact, done, size, VLOC("Con::Pipe::read"));
  return done;
}

DWORD Pipe::write(const void* buffer, DWORD size, bool exact) {
  if (finished_) return 0;
  DWORD done = 0;
  if (!WriteFile(handle(), buffer, size, &done, nullptr)) {
    const DWORD error = GetLastError();
    if (peerGone(error)) return 0;
    throwOsError(L"Unable to write to pipe", error, VLOC("Con::Pipe::write"));
  }
  requireExact(exact, done, size, VLOC("Con::Pipe::write"));
  return done;
}

void Pipe::close(bool) {
  handle_.reset();
  finished_ = true;
}

// A server end is cloned as a plain Pipe, so destroying the clone closes its handle without
// disconnecting the client.
std::unique_ptr<Pipe> Pipe::clone() const { return std::make_unique<Pipe>(*this); }

}  // namespace Con
