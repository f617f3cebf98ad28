#include <utility>

#include "pipe/Pipe.h"
#include "runtime/Strings.h"

namespace Con {

Overlapped::Overlapped() : overlapped{}, event(CreateEventW(nullptr, TRUE, TRUE, nullptr)) {
  if (!event.valid()) throwOsError(L"Unable to create event", GetLastError(), VLOC("Con::Overlapped::Overlapped"));
  // `event` owns the handle and hEvent only lends it to the system, so the two must stay the same
  // for the life of the object.
  overlapped.hEvent = event.get();
}

Overlapped::Overlapped(const Overlapped& other) : overlapped{}, event(VHandle::duplicateOrNone(other.event.get())) {
  if (!event.valid()) throwOsError(L"Unable to duplicate handle", GetLastError(), VLOC("Con::Overlapped::Overlapped"));
  overlapped.hEvent = event.get();
}

OverlappedPipe::OverlappedPipe(HANDLE handle) : Pipe(handle) {}

OverlappedPipe::OverlappedPipe(const OverlappedPipe& other) : Pipe(other), overlapped_(other.overlapped_) {}

// Has to happen here: afterwards the OVERLAPPED block is destroyed and the base class closes the
// handle, while the system could still be writing to the block.
OverlappedPipe::~OverlappedPipe() { cancelRequest(); }

void OverlappedPipe::close(bool keepConnected) {
  // Comes first because cancelling needs the handle that Pipe::close gives up.
  cancelRequest();
  Pipe::close(keepConnected);
}

std::unique_ptr<Pipe> OverlappedPipe::clone() const { return std::make_unique<OverlappedPipe>(*this); }

DWORD OverlappedPipe::read(void* buffer, DWORD size, bool exact) {
  const DWORD done = beginRead(buffer, size, exact);
  // A 0 from the begin method is ambiguous: the request may be in progress, the peer may have
  // gone, or nothing was moved. Only pending() tells whether there is something to wait for.
  return pending() ? complete(nullptr, INFINITE, exact) : done;
}

DWORD OverlappedPipe::unreadBytes() const {
  DWORD available = 0;
  if (!PeekNamedPipe(handle(), nullptr, 0, nullptr, &available, nullptr)) return 0;
  return available;
}

DWORD OverlappedPipe::write(const void* buffer, DWORD size, bool exact) {
  const DWORD done = beginWrite(buffer, size, exact);
  return pending() ? complete(nullptr, INFINITE, exact) : done;
}

// No ResetEvent before the request: ReadFile and WriteFile reset the event when they start,
// and under Wine the extra call costs a server round trip on every read.
template <class Transfer>
DWORD OverlappedPipe::begin(const Transfer& transfer, DWORD size, bool exact, const wchar_t* failure,
                            const char* location) {
  if (!overlapped_.completed)
    throw vexception(L"Previous request has not completed!", ThrowLocation{std::wstring(), location, __LINE__});
  if (finished_) return 0;
  requested_ = size;
  if (transfer(&overlapped_.overlapped)) return internalComplete(exact);
  const DWORD error = GetLastError();
  if (error == ERROR_MORE_DATA) return internalComplete(exact);
  if (error == ERROR_IO_PENDING) {
    overlapped_.completed = false;
    return 0;
  }
  requested_ = 0;
  if (peerGone(error)) return 0;
  throwOsError(failure, error, ThrowLocation{std::wstring(), location, __LINE__});
}

DWORD OverlappedPipe::beginRead(void* buffer, DWORD size, bool exact) {
  return begin([&](OVERLAPPED* request) { return ReadFile(handle(), buffer, size, nullptr, request); }, size, exact,
               L"Unable to read from pipe", "Con::OverlappedPipe::beginRead");
}

DWORD OverlappedPipe::beginWrite(const void* buffer, DWORD size, bool exact) {
  return begin([&](OVERLAPPED* request) { return WriteFile(handle(), buffer, size, nullptr, request); }, size, exact,
               L"Unable to write to pipe", "Con::OverlappedPipe::beginWrite");
}

// The peer's going away ends a request without an error, whatever `exact` asked for. A
// message longer than the request fills it: the rest is there for the next read.
DWORD OverlappedPipe::internalComplete(bool exact) {
  DWORD done = 0;
  const bool succeeded = GetOverlappedResult(handle(), &overlapped_.overlapped, &done, TRUE) ||
                         GetLastError() == ERROR_MORE_DATA;
  const DWORD error = succeeded ? ERROR_SUCCESS : GetLastError();
  const DWORD asked = std::exchange(requested_, 0);
  overlapped_.completed = true;
  if (!succeeded) {
    if (peerGone(error)) return done;
    throwOsError(L"Unable to complete pipe operation", error, VLOC("Con::OverlappedPipe::internalComplete"));
  }
  requireExact(exact, done, asked, VLOC("Con::OverlappedPipe::internalComplete"));
  return done;
}

// A request that ended before the cancellation took hold keeps its bytes: they are in the
// caller's buffer and the count says so.
DWORD OverlappedPipe::cancelRequest() noexcept {
  if (overlapped_.completed) return 0;
  if (!HasOverlappedIoCompleted(&overlapped_.overlapped)) CancelIoEx(handle(), &overlapped_.overlapped);
  DWORD done = 0;
  if (!GetOverlappedResult(handle(), &overlapped_.overlapped, &done, TRUE) && GetLastError() != ERROR_MORE_DATA) {
    peerGone(GetLastError());
    done = 0;
  }
  overlapped_.completed = true;
  requested_ = 0;
  return done;
}

DWORD OverlappedPipe::complete(HANDLE stopEvent, DWORD timeout, bool exact) {
  if (overlapped_.completed) throw vexception(L"Previous request has completed!", VLOC("Con::OverlappedPipe::complete"));
  const HANDLE events[] = {overlapped_.event.get(), stopEvent};
  DWORD result;
  try {
    // Index 0 is the request and index 1 the stop event. A null stop event is kept out of the wait
    // by passing a count of 1.
    result = waitForMultipleObjects(stopEvent ? 2 : 1, events, false, timeout);
  } catch (...) {
    // A cancellation leaves through here: the request must not outlive the caller's buffer.
    cancelRequest();
    throw;
  }
  switch (result) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED_0:
      return internalComplete(exact);
    case WAIT_OBJECT_0 + 1:
    case WAIT_ABANDONED_0 + 1:
    case WAIT_TIMEOUT:
      // `exact` is not applied here: if 12 of 100 bytes arrived just before the cancel, the caller
      // gets 12 and no error.
      return cancelRequest();
    case WAIT_FAILED:
      throwOsError(L"Unable to complete pipe operation", GetLastError(), VLOC("Con::OverlappedPipe::complete"));
    default:
      throw vexception(formatString(L"Unable to complete pipe operation: Unknown state %X", unsigned(result)),
                       VLOC("Con::OverlappedPipe::complete"));
  }
}

}  // namespace Con
