/*
 * Starts a command line through the impersonation service and joins the child's standard streams
 * to pipes of this process. execute creates the pipes, takes the channel lock, starts the input
 * thread if asked, and runs exchange, which sends the request in two parts and reads an answer
 * after each. The child's pipe ends stay open here until the exchange has succeeded, since the
 * request names them by handle value.
 */
#include "srvclient/SIDClient.h"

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

void sendBlock(const std::string& bytes) {
  Channel::writeAll(integerBytes(uint32_t(bytes.size())));
  Channel::writeAll(bytes);
}

void sendString(const std::wstring& text) { sendBlock(utf16Bytes(text)); }

// The payload of the answer; an error status raises with the service's text.
std::string readAnswer() {
  // Status and count are both taken off the channel before anything is decided, and an error's
  // payload is read before the throw, so the next read starts at the next answer.
  const uint32_t status = integerAt(Channel::readExactly(4));
  const uint32_t size = integerAt(Channel::readExactly(4));
  if (!hasPayload(status)) return std::string();
  std::string payload = Channel::readExactly(size);
  if (status == errorStatus) throwErrorText(utf16Text(payload), 0);
  return payload;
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

void SIDClient::closeInput() noexcept {
  // The swap hands the handle to a single caller, so the input thread and the destructor cannot
  // both close it.
  const HANDLE input = inputWrite_.exchange(INVALID_HANDLE_VALUE);
  if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
}

void SIDClient::createPipes(bool overlappedOutput) {
  // Held in a local until CreatePipe has succeeded; only then is an earlier write end closed and
  // replaced.
  VHandle inputWrite;
  createAnonymousPipe(inputRead_, inputWrite);
  closeInput();
  inputWrite_ = inputWrite.release();
  if (!overlappedOutput) {
    createAnonymousPipe(outputRead_, outputWrite_);
    createAnonymousPipe(errorRead_, errorWrite_);
    return;
  }
  // Both pairs are created before a member changes, so a failure on the second leaves the output
  // and error ends as they were.
  PipePairEnds output = createOverlappedPipePair(outputBlock_);
  PipePairEnds error = createOverlappedPipePair(errorBlock_);
  outputRead_ = std::move(output.read);
  outputWrite_ = std::move(output.write);
  errorRead_ = std::move(error.read);
  errorWrite_ = std::move(error.write);
}

HANDLE SIDClient::exchange(const Sid& sid, bool sendApplication, const std::wstring& application,
                           const std::wstring& commandLine, const std::wstring& workingDirectory,
                           const std::wstring& environment, bool optionA, bool optionB, bool optionC) {
  Channel::writeReconnecting(1);
  // The options are added to a base of 2: neither gives 2, optionB alone 3, optionC alone 6, both
  // 7.
  Channel::writeReconnecting(2 + (optionB ? 1 : 0) + (optionC ? 4 : 0));
  sendString(sid.toString());
  Header header;
  header.processId = GetCurrentProcessId();
  header.threadId = GetCurrentThreadId();
  header.input = wireHandle(inputRead_.get());
  header.output = wireHandle(outputWrite_.get());
  header.error = wireHandle(errorWrite_.get());
  header.optionA = optionA ? 1 : 0;
  sendBlock(headerBytes(header));
  // The payload is not needed, but the answer must be consumed, and an error status raises here
  // before the command line is sent.
  readAnswer();

  sendBlock(integerBytes(sendApplication ? 1 : 0));
  if (sendApplication) sendString(application);
  sendString(commandLine);
  sendString(workingDirectory);
  sendString(environment);
  const std::string answer = readAnswer();
  // An answer without payload comes back empty and ends here too, so integerAt below has its four
  // bytes.
  if (answer.size() != processAnswerSize) throwError(L"Invalid answer from server: (%s)", 0, utf16Text(answer));
  return HANDLE(uintptr_t(integerAt(answer)));
}

HANDLE SIDClient::execute(const Sid& sid, bool sendApplication, const std::wstring& application,
                          const std::wstring& commandLine, const std::wstring& workingDirectory,
                          const std::wstring& environment, bool forwardInput, bool optionA, bool optionB,
                          bool overlappedOutput, bool optionC) {
  return VBOUNDARY("RunTime::SIDClient::execute", L"", [&] {
    createPipes(overlappedOutput);
    const Channel::Lock lock;
    // Started outside the try block, so the second attempt does not start another thread. Input
    // copied before the child exists waits in the pipe.
    if (forwardInput) startInputThread();
    HANDLE process;
    try {
      // Only a vexception leads to a second attempt, which repeats the whole request with the same
      // pipes; if that one throws, the exception leaves execute.
      process = exchange(sid, sendApplication, application, commandLine, workingDirectory, environment, optionA,
                         optionB, optionC);
    } catch (const vexception& failure) {
      LogManager::instance().log(LogInfo, L"Tevra impersonation pipe communication error: %s. Trying to reconnect again.",
                                 failure.fullText());
      Channel::drop();
      Channel::connection();
      process = exchange(sid, sendApplication, application, commandLine, workingDirectory, environment, optionA,
                         optionB, optionC);
    }
    // While this process holds the write ends, reading the child's output would not end when the
    // child exits.
    inputRead_.reset();
    outputWrite_.reset();
    errorWrite_.reset();
    return process;
  });
}

}  // namespace RunTime
