#include "srvclient/vpipechannel.h"

#include "pipe/AnswerTransfer.h"
#include "runtime/CancelUnwind.h"
#include "runtime/LogManager.h"
#include "runtime/Strings.h"
#include "srvclient/PipeServerCheck.h"
#include "system/Registry.h"

namespace vpipechannel {

namespace {

constexpr DWORD kAccess = GENERIC_READ | GENERIC_WRITE | FILE_READ_DATA | FILE_WRITE_DATA;
constexpr DWORD kTryCount = 10;
// Settings and component folders are short: a longer reply is a count that lies.
constexpr uint32_t kReplyLimit = 0x1000000;

std::wstring ansiText(const std::string& bytes) { return wstr(bytes, CP_ACP); }

// A reply that does not frame as it says: the connection is out of step with the service.
[[noreturn]] void refuseReply(const wchar_t* format, uint32_t first, DWORD second) {
  throw vexception(formatString(format, static_cast<unsigned long>(first), static_cast<unsigned long>(second)),
                   VLOC("vpipechannel::client::query"));
}

}  // namespace

client::client(std::wstring key, std::wstring valueName) : key_(std::move(key)), valueName_(std::move(valueName)) {}

client::~client() = default;

std::wstring client::pipeName() const {
  // The value's own name is the fallback: the status of the lookup is ignored, and a failed one
  // leaves name as it was.
  std::wstring name = valueName_;
  registry::lookup(HKEY_LOCAL_MACHINE, key_, valueName_, name, REG_SZ, registry::view32);
  return L"\\\\.\\pipe\\" + name;
}

void client::connect(DWORD tryCount) {
  if (pipe_ && pipe_->handle() && pipe_->handle() != INVALID_HANDLE_VALUE) return;
  const std::wstring name = pipeName();
  auto pipe = std::make_unique<Con::ClientOverlappedPipe>(name, kAccess, PIPE_READMODE_MESSAGE, tryCount);
  RunTime::requireTrustedPipeServer(pipe->handle(), name);
  pipe_ = std::move(pipe);
  name_ = name;
}

void client::reconnect() {
  // Dropped first, because connect looks at the handle alone, not at finished(), and would keep
  // the old pipe.
  pipe_.reset();
  connect(kTryCount);
}

void client::close() noexcept { pipe_.reset(); }

void client::requireConnected() {
  if (!pipe_->finished()) return;
  LogManager::instance().log(LogWarning, L"Connection to Tevra Management Service is broken: Pipe is finished");
  throw vexception(L"Pipe is finished", VLOC("vpipechannel::client::query"));
}

// A transfer that meets the end of the service's side leaves the pipe finished: the
// attempt fails there and then, so that a service that closed the connection after its last
// reply costs one reconnect, not a lost request. Each transfer completes whatever the
// message boundaries, and the request and its reply have a time limit.
vserializer client::exchange(const GUID& command, const vserializer& arguments) {
  // Bytes that came after the last reply belong to no request: they would be read as this
  // one's reply.
  if (pipe_ && Con::unreadBytes(*pipe_)) pipe_.reset();
  connect(kTryCount);
  requireConnected();
  vserializer body;
  body.writeBlob(&command, sizeof command);
  body.append(arguments);
  const Deadline deadline(Con::answerTimeLimit(key_));
  const auto send = [&](const void* bytes, uint32_t size) {
    Con::writeAll(*pipe_, bytes, size, deadline, name_, "vpipechannel::client::query");
    requireConnected();
  };
  const auto receive = [&](void* bytes, uint32_t size) {
    Con::readAll(*pipe_, bytes, size, deadline, name_, "vpipechannel::client::query");
    requireConnected();
  };
  const uint32_t length = body.length();
  send(&length, 4);
  send(body.data(), length);
  uint32_t replyLength = 0;
  receive(&replyLength, 4);
  if (replyLength > kReplyLimit)
    refuseReply(L"The reply length %lu is beyond the %lu bytes a reply may hold", replyLength, kReplyLimit);
  SerializerBytes reply;
  if (replyLength > 0) {
    reply = vserializer::allocate(replyLength);
    receive(reply.get(), replyLength);
  }
  // The rest would be read as the next call's reply.
  if (const DWORD more = Con::unreadBytes(*pipe_))
    refuseReply(L"The reply of %lu bytes is followed by %lu more", replyLength, more);
  return vserializer(std::move(reply), replyLength, ansiText);
}

// An exchange that did not finish leaves the connection out of step: the next one starts on
// a new connection.
vserializer client::attempt(const GUID& command, const vserializer& arguments) {
  try {
    return exchange(command, arguments);
  } catch (...) {
    pipe_.reset();
    throw;
  }
}

// A service that did not answer in time is not asked again.
vserializer client::query(const GUID& command, const vserializer& arguments) {
  CriticalSectionLock lock(lock_);
  try {
    return attempt(command, arguments);
  } catch (const ThreadCancelation::Unwinding&) {
    throw;
  } catch (const Con::AnswerTimeout&) {
    throw;
  } catch (const vexception& e) {
    LogManager::instance().log(LogInfo, L"Tevra Management service pipe communication error: %s. Trying to reconnect.",
                               e.fullText());
  } catch (...) {
    LogManager::instance().log(LogInfo, L"Tevra Management service pipe unknown communication error. Trying to reconnect.");
  }
  reconnect();
  return attempt(command, arguments);
}

}  // namespace vpipechannel
