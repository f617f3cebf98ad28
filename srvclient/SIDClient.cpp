#include "srvclient/SIDClient.h"

#include "pipe/AnswerTransfer.h"
#include "runtime/Boundary.h"
#include "runtime/LogManager.h"
#include "runtime/RunTimeError.h"
#include "srvclient/ImpersonationChannel.h"
#include "srvclient/ImpersonationPipePair.h"
#include "srvclient/text/ImpersonationWire.h"

namespace RunTime {

namespace {

using namespace ImpersonationWire;
namespace Channel = ImpersonationChannel;

// Manual-reset and initially signalled. A wait on it does not consume the signal; starting an
// overlapped read resets it.
VHandle manualResetEvent() {
  VHandle event(CreateEventW(nullptr, TRUE, TRUE, nullptr));
  if (!event.valid()) throwError(L"Unable to create event", GetLastError());
  return event;
}

void createAnonymousPipe(VHandle& read, VHandle& write) {
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, nullptr, 0)) throwError(L"Unable to create pipe", GetLastError());
  read.reset(readEnd);
  write.reset(writeEnd);
}

// Going through intptr_t sign-extends a 32-bit handle, so INVALID_HANDLE_VALUE is -1 on the wire
// in either build.
int64_t wireHandle(HANDLE handle) { return int64_t(intptr_t(handle)); }

// A wrong answer is shown as its text when it is short, else by its size.
constexpr size_t shownAnswerLimit = 256;
// The longest error text a service sends is a few lines.
constexpr size_t errorTextLimit = 0x40000;

void sendBlock(const std::string& bytes, const Deadline& deadline) {
  Channel::writeAll(integerBytes(uint32_t(bytes.size())), deadline);
  Channel::writeAll(bytes, deadline);
}

void sendString(const std::wstring& text, const Deadline& deadline) { sendBlock(utf16Bytes(text), deadline); }

[[noreturn]] void invalidAnswer(const std::wstring& shown) {
  throwError(L"Invalid answer from server: (%s)", 0, shown);
}

std::wstring answerShown(uint32_t status, uint32_t size) {
  return formatString(L"status %X with %lu bytes", unsigned(status), static_cast<unsigned long>(size));
}

// An answer followed by more than its count says leaves the connection out of step.
void requireAnswerEnd(uint32_t status, uint32_t size) {
  if (const DWORD more = Channel::unreadBytes())
    invalidAnswer(answerShown(status, size) + formatString(L" and %lu more", static_cast<unsigned long>(more)));
}

// The payload of the answer; an error status raises with the service's text. A count
// beyond what the answer can hold is refused before anything is read or allocated, one
// short of what the service sent once the answer is read.
std::string readAnswer() {
  const Deadline deadline = Channel::answerDeadline();
  const uint32_t status = integerAt(Channel::readExactly(4, deadline));
  const uint32_t size = integerAt(Channel::readExactly(4, deadline));
  if (!hasPayload(status)) {
    requireAnswerEnd(status, size);
    return std::string();
  }
  if (size > (status == errorStatus ? errorTextLimit : shownAnswerLimit)) invalidAnswer(answerShown(status, size));
  std::string payload = Channel::readExactly(size, deadline);
  if (status != errorStatus) {
    requireAnswerEnd(status, size);
    return payload;
  }
  if (payload.size() < 2) throwError(L"The impersonation service reported a failure without a text", 0);
  throwErrorText(utf16Text(payload), 0);
}

// The child's handle, valid in this process: none, this process's pseudo-handles and every
// handle that is not of another process are refused, so that the wait on it ends and the
// handle closed after it is not one of the module's own.
HANDLE childProcess(const std::string& answer) {
  if (answer.size() != processAnswerSize) invalidAnswer(utf16Text(answer));
  const HANDLE process = HANDLE(uintptr_t(integerAt(answer)));
  const bool pseudo = process == GetCurrentProcess() || process == GetCurrentThread();
  const DWORD id = pseudo || !process ? 0 : GetProcessId(process);
  if (id == 0 || id == GetCurrentProcessId())
    invalidAnswer(formatString(L"process handle %X", unsigned(uintptr_t(process))));
  return process;
}

}  // namespace

PipeClient::~PipeClient() = default;

SIDClient::SIDClient() {
  VBOUNDARY("RunTime::SIDClient::SIDClient", L"", [&] {
    outputEvent_ = manualResetEvent();
    errorEvent_ = manualResetEvent();
    // The blocks hold only the raw event handles; outputEvent_ and errorEvent_ own them and must
    // live as long as reads use the blocks.
    outputBlock_.hEvent = outputEvent_.get();
    errorBlock_.hEvent = errorEvent_.get();
  });
}

void SIDClient::createPipes(bool overlappedOutput) {
  VHandle inputWrite;
  createAnonymousPipe(inputRead_, inputWrite);
  replaceInput(std::move(inputWrite));
  if (!overlappedOutput) {
    createAnonymousPipe(outputRead_, outputWrite_);
    createAnonymousPipe(errorRead_, errorWrite_);
    return;
  }
  PipePairEnds output = createOverlappedPipePair(outputBlock_);
  PipePairEnds error = createOverlappedPipePair(errorBlock_);
  outputRead_ = std::move(output.read);
  outputWrite_ = std::move(output.write);
  errorRead_ = std::move(error.read);
  errorWrite_ = std::move(error.write);
}

HANDLE SIDClient::exchange(const Sid& sid, bool sendApplication, const std::wstring& application,
                           const std::wstring& commandLine, const std::wstring& workingDirectory,
                           const std::wstring& environment, bool optionA, bool optionB, bool optionC,
                           bool& commandSent) {
  Channel::startRequest(1, 2 + (optionB ? 1 : 0) + (optionC ? 4 : 0));
  Deadline deadline = Channel::answerDeadline();
  sendString(sid.toString(), deadline);
  Header header;
  header.processId = GetCurrentProcessId();
  header.threadId = GetCurrentThreadId();
  header.input = wireHandle(inputRead_.get());
  header.output = wireHandle(outputWrite_.get());
  header.error = wireHandle(errorWrite_.get());
  header.optionA = optionA ? 1 : 0;
  sendBlock(headerBytes(header), deadline);
  readAnswer();

  deadline = Channel::answerDeadline();
  sendBlock(integerBytes(sendApplication ? 1 : 0), deadline);
  if (sendApplication) sendString(application, deadline);
  sendString(commandLine, deadline);
  commandSent = true;
  sendString(workingDirectory, deadline);
  sendString(environment, deadline);
  return childProcess(readAnswer());
}

// Whatever failed, the connection is left in an unknown state: the next exchange starts on
// a new one. Once the service has the command line it may have started it, so only a
// failure before that, which broke the connection, earns a second attempt; a service that
// did not answer in time gets none either.
HANDLE SIDClient::execute(const Sid& sid, bool sendApplication, const std::wstring& application,
                          const std::wstring& commandLine, const std::wstring& workingDirectory,
                          const std::wstring& environment, bool forwardInput, bool optionA, bool optionB,
                          bool overlappedOutput, bool optionC) {
  return VBOUNDARY("RunTime::SIDClient::execute", L"", [&] {
    createPipes(overlappedOutput);
    const Channel::Lock lock;
    if (forwardInput) startInputThread();
    bool commandSent = false;
    const auto attempt = [&] {
      try {
        return exchange(sid, sendApplication, application, commandLine, workingDirectory, environment, optionA,
                        optionB, optionC, commandSent);
      } catch (...) {
        Channel::drop();
        throw;
      }
    };
    HANDLE process;
    try {
      process = attempt();
    } catch (const Con::AnswerTimeout&) {
      throw;
    } catch (const vexception& failure) {
      if (commandSent) throw;
      LogManager::instance().log(LogInfo, L"Tevra impersonation pipe communication error: %s. Trying to reconnect again.",
                                 failure.fullText());
      Channel::connection();
      process = attempt();
    }
    inputRead_.reset();
    outputWrite_.reset();
    errorWrite_.reset();
    return process;
  });
}

}  // namespace RunTime
