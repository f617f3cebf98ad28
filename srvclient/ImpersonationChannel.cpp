/*
 * Keeps one lazily opened pipe to the service and moves whole values over it. The reads and writes
 * reach it through connection(), which connects and checks the server before the pipe becomes
 * `current`. writeReconnecting may replace the connection, so it belongs at the start of an
 * exchange; writeAll and readExactly carry on from there and throw on a short transfer. None of
 * them takes the lock: the caller holds a Lock for the whole exchange.
 */
#include "srvclient/ImpersonationChannel.h"

#include <memory>
#include <utility>

#include "runtime/ModuleUnload.h"
#include "runtime/Strings.h"
#include "srvclient/PipeServerCheck.h"
#include "srvclient/text/ImpersonationWire.h"
#include "system/Registry.h"

namespace ImpersonationChannel {

namespace {

constexpr wchar_t defaultPipe[] = L"KDX_pipe {110D2F0F-F073-4021-AB73-C7886FB9BD1E}";
constexpr DWORD connectTries = 10;
// A service that takes every new connection and closes it before reading would otherwise
// keep the reconnecting write going for ever.
constexpr int reconnectLimit = 10;

// Plain data, set up when the module loads and let go by the unload steps, so that no
// static destructor races them.
CRITICAL_SECTION lock;
Con::ClientOverlappedPipe* current = nullptr;

// `current` is null before the delete runs, so closing twice does nothing the second time.
void closeConnection() noexcept { delete std::exchange(current, nullptr); }

struct SetUp {
  SetUp() noexcept {
    InitializeCriticalSection(&lock);
    ModuleUnload::atUnload(ModuleUnload::CloseServiceConnections, closeConnection);
    ModuleUnload::atUnload(ModuleUnload::DeleteCriticalSections, []() noexcept { DeleteCriticalSection(&lock); });
  }
} setUp;

[[noreturn]] void incomplete(size_t done, size_t asked) {
  throw vexception(formatString(L"Completed only %d of %d bytes", int(done), int(asked)),
                   VLOC("RunTime::SIDClient::execute"));
}

// The new pipe stays in a local until its server is accepted. If the check throws, the local
// closes it and `current` is left as it was.
void connect() {
  const std::wstring name = pipeName();
  auto pipe = std::make_unique<Con::ClientOverlappedPipe>(name, GENERIC_READ | GENERIC_WRITE, PIPE_READMODE_MESSAGE,
                                                         connectTries);
  RunTime::requireTrustedPipeServer(pipe->handle(), name);
  // Also frees an earlier pipe object whose handle was no longer valid.
  delete std::exchange(current, pipe.release());
}

}  // namespace

std::wstring pipeName() {
  // The built-in name stays in force unless the lookup replaces it.
  std::wstring name = defaultPipe;
  registry::lookup(HKEY_LOCAL_MACHINE, registry::configurationKey, L"KDX_pipe", name, REG_SZ, registry::view32);
  return L"\\\\.\\pipe\\" + name;
}

Lock::Lock() { EnterCriticalSection(&lock); }
Lock::~Lock() { LeaveCriticalSection(&lock); }

Con::OverlappedPipe& connection() {
  // Both null and INVALID_HANDLE_VALUE count as no connection.
  if (!current || current->handle() == INVALID_HANDLE_VALUE || !current->handle()) connect();
  return *current;
}

void drop() noexcept { closeConnection(); }

void writeReconnecting(uint32_t value) {
  const std::string bytes = ImpersonationWire::integerBytes(value);
  // At most eleven writes: the first and ten after reconnecting, then the failure reports 0 bytes
  // done.
  for (int reconnects = 0;; ++reconnects) {
    // Fetched anew on each turn, because drop() deletes the object this reference names.
    Con::OverlappedPipe& pipe = connection();
    if (pipe.write(bytes.data(), DWORD(bytes.size()), true) == bytes.size()) return;
    drop();
    if (reconnects == reconnectLimit) incomplete(0, bytes.size());
  }
}

void writeAll(const std::string& bytes) {
  // Returns before connection(), so empty data does not open a pipe.
  if (bytes.empty()) return;
  const DWORD done = connection().write(bytes.data(), DWORD(bytes.size()), true);
  // No second try here: a new connection would know nothing of the part of the exchange already
  // sent.
  if (done != bytes.size()) incomplete(done, bytes.size());
}

std::string readExactly(size_t size) {
  // Sized in full beforehand, since the read fills the string's own buffer.
  std::string bytes(size, '\0');
  if (size == 0) return bytes;
  const DWORD done = connection().read(&bytes[0], DWORD(size), true);
  if (done != size) incomplete(done, size);
  return bytes;
}

}  // namespace ImpersonationChannel
