/*
 * Creates the server ends, waits for their client and takes them down again. Both kinds share
 * createServer and flushAndDisconnect; the overlapped kind also has to keep track of a connection
 * request that may still be pending, for which it uses the same `overlapped_` state as reads and
 * writes.
 */
#include "pipe/Pipe.h"
#include "runtime/Strings.h"

namespace Con {

namespace {

VHandle createServer(const std::wstring& name, bool inheritable, DWORD overlappedFlag, const char* location) {
  // The structure is there for the inherit flag; its null descriptor gives the pipe the default
  // security.
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, inheritable};
  // The limit of 1 instance means a second client finds the pipe busy while the first holds it.
  // The zeros leave the buffer sizes and the default wait time to the system.
  VHandle pipe(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | overlappedFlag,
                                PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 0, 0, 0, &attributes));
  if (!pipe.valid())
    throwOsError(L"Unable to create pipe " + name, GetLastError(), ThrowLocation{std::wstring(), location, __LINE__});
  return pipe;
}

// The handle is closed right after, so failures change nothing.
void flushAndDisconnect(HANDLE pipe) noexcept {
  // Lets close run twice, as when a destructor follows an explicit close. It also keeps an earlier
  // close(true) in force: the destructor passes false, but no handle is left to disconnect.
  if (!pipe || pipe == INVALID_HANDLE_VALUE) return;
  FlushFileBuffers(pipe);
  DisconnectNamedPipe(pipe);
}

}  // namespace

ServerPipe::~ServerPipe() { ServerPipe::close(false); }

void ServerPipe::close(bool keepConnected) {
  // Disconnecting acts on the pipe instance, not just on this handle, so it would also cut off a
  // clone. `keepConnected` is for when a duplicate goes on serving the client.
  if (!keepConnected) flushAndDisconnect(handle());
  Pipe::close(keepConnected);
}

void ServerPipe::connect() {
  if (ConnectNamedPipe(handle(), nullptr)) return;
  const DWORD error = GetLastError();
  // A client that opened the pipe between its creation and this call makes ConnectNamedPipe fail
  // with ERROR_PIPE_CONNECTED, which is the usual path for a pipe pair.
  if (error != ERROR_PIPE_CONNECTED) throwOsError(L"Unable to connect to pipe", error, VLOC("Con::ServerPipe::connect"));
}

VHandle ServerPipe::create(const std::wstring& name, bool inheritable) {
  return createServer(name, inheritable, 0, "Con::ServerPipe::create");
}

ServerOverlappedPipe::~ServerOverlappedPipe() { ServerOverlappedPipe::close(false); }

void ServerOverlappedPipe::close(bool keepConnected) {
  // Ends any request before the client is disconnected. OverlappedPipe::close cancels again, but
  // then finds `completed` set and does nothing.
  cancelRequest();
  if (!keepConnected) flushAndDisconnect(handle());
  OverlappedPipe::close(keepConnected);
}

void ServerOverlappedPipe::connect() {
  if (ConnectNamedPipe(handle(), &overlapped_.overlapped)) return;
  const DWORD error = GetLastError();
  // No request is in progress in this case, so there is nothing to wait for and `completed` stays
  // true.
  if (error == ERROR_PIPE_CONNECTED) return;
  if (error != ERROR_IO_PENDING)
    throwOsError(L"Unable to connect to pipe", error, VLOC("Con::ServerOverlappedPipe::connect"));
  // Pending like a transfer, so that leaving early cancels it.
  overlapped_.completed = false;
  const HANDLE event = overlapped_.event.get();
  DWORD result;
  try {
    result = waitForMultipleObjects(1, &event, false, INFINITE);
  } catch (...) {
    // Works only because `completed` was cleared before the wait; otherwise cancelRequest would
    // return at once and leave the system using the OVERLAPPED block.
    cancelRequest();
    throw;
  }
  const wchar_t* const failure = L"Unable to wait while pipe has been connected";
  switch (result) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED_0:
      overlapped_.completed = true;
      return;
    case WAIT_TIMEOUT:
      // This and the errors below leave the request marked as pending, so the next close or the
      // destructor cancels it.
      throwOsError(failure, ERROR_TIMEOUT, VLOC("Con::ServerOverlappedPipe::connect"));
    case WAIT_FAILED:
      throwOsError(failure, GetLastError(), VLOC("Con::ServerOverlappedPipe::connect"));
    default:
      throw vexception(formatString(L"%s: Unknown state %X", failure, unsigned(result)),
                       VLOC("Con::ServerOverlappedPipe::connect"));
  }
}

VHandle ServerOverlappedPipe::create(const std::wstring& name, bool inheritable) {
  return createServer(name, inheritable, FILE_FLAG_OVERLAPPED, "Con::ServerOverlappedPipe::create");
}

}  // namespace Con
