#include "srvclient/ImpersonationChannel.h"

#include <memory>
#include <utility>

#include "pipe/AnswerTransfer.h"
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
struct Connection {
  Con::ClientOverlappedPipe pipe;
  std::wstring name;
};
Connection* current = nullptr;
constexpr char location[] = "RunTime::SIDClient::execute";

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
                   ThrowLocation{std::wstring(), location, __LINE__});
}

void connect() {
  const std::wstring name = pipeName();
  auto made = std::unique_ptr<Connection>(new Connection{
      Con::ClientOverlappedPipe(name, GENERIC_READ | GENERIC_WRITE, PIPE_READMODE_MESSAGE, connectTries), name});
  RunTime::requireTrustedPipeServer(made->pipe.handle(), name);
  delete std::exchange(current, made.release());
}

bool written(uint32_t value, const Deadline& deadline) {
  const std::string bytes = ImpersonationWire::integerBytes(value);
  Con::OverlappedPipe& pipe = connection();
  return Con::writeAll(pipe, bytes.data(), DWORD(bytes.size()), deadline, current->name, location) == bytes.size();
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
  if (!current || !current->pipe.handle() || current->pipe.handle() == INVALID_HANDLE_VALUE) connect();
  return current->pipe;
}

void drop() noexcept { closeConnection(); }

Deadline answerDeadline() { return Deadline(Con::answerTimeLimit(registry::configurationKey)); }

// Bytes that came after the last answer belong to no request: they would be read as this
// one's answer.
void startRequest(uint32_t first, uint32_t flags) {
  if (current && Con::unreadBytes(current->pipe)) drop();
  for (int reconnects = 0;; ++reconnects) {
    const Deadline deadline = answerDeadline();
    if (written(first, deadline) && written(flags, deadline)) return;
    drop();
    if (reconnects == reconnectLimit) incomplete(0, 4);
  }
}

void writeAll(const std::string& bytes, const Deadline& deadline) {
  Con::OverlappedPipe& pipe = connection();
  const DWORD done = Con::writeAll(pipe, bytes.data(), DWORD(bytes.size()), deadline, current->name, location);
  if (done != bytes.size()) incomplete(done, bytes.size());
}

std::string readExactly(size_t size, const Deadline& deadline) {
  std::string bytes(size, '\0');
  Con::OverlappedPipe& pipe = connection();
  const DWORD done = Con::readAll(pipe, &bytes[0], DWORD(size), deadline, current->name, location);
  if (done != size) incomplete(done, size);
  return bytes;
}

DWORD unreadBytes() { return Con::unreadBytes(connection()); }

}  // namespace ImpersonationChannel
