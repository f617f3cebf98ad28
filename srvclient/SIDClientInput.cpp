#include <process.h>

#include "runtime/Boundary.h"
#include "runtime/LogManager.h"
#include "runtime/RunTimeError.h"
#include "runtime/ThreadCancelation.h"
#include "srvclient/SIDClient.h"

namespace RunTime {

namespace {

constexpr unsigned inputStackSize = 0x1ffff;
constexpr long notStarted = 0, stoppedBeforeStart = 1, running = 2, stopping = 3;
// How long a stop keeps cancelling the input thread's reads and writes before it ends the
// thread by force.
constexpr DWORD cancelInterval = 50;
constexpr int cancelRounds = 100;

}  // namespace

void SIDClient::startInputThread() {
  unsigned id = 0;
  const uintptr_t thread = _beginthreadex(nullptr, inputStackSize, &SIDClient::stdinThread, this, 0, &id);
  if (thread == 0) throwError(L"Unable to create input thread", GetLastError());
  inputThread_.reset(HANDLE(thread));
}

unsigned __stdcall SIDClient::stdinThread(void* argument) {
  SIDClient& client = *static_cast<SIDClient*>(argument);
  try {
    logAndSwallow(LogError, "RunTime::SIDClient::stdinThread", __LINE__, L"Thread fatal error (SIDClient::stdinThread)",
                  [&] {
                    ThreadCancelation::CancelationPoint point(ThreadCancelation::Deferred);
                    long state = notStarted;
                    if (!client.inputThreadState_.compare_exchange_strong(state, running)) return;
                    client.copyInput();
                    point.leave();
                  });
  } catch (const ThreadCancelation::Unwinding&) {
  }
  return 0;
}

// A stop cancels the read or write in progress; one asked before the next read starts is
// seen here.
void SIDClient::copyInput() {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  char buffer[4096];
  while (inputThreadState_.load() != stopping) {
    DWORD count = 0;
    if (!ReadFile(input, buffer, sizeof buffer, &count, nullptr) || count == 0) break;
    if (!forwardInput(buffer, count)) break;
  }
  closeInput();
}

bool SIDClient::writeInput(HANDLE input, const char* bytes, DWORD count) {
  DWORD written = 0;
  return WriteFile(input, bytes, count, &written, nullptr) != FALSE;
}

bool SIDClient::forwardInput(const char* bytes, DWORD count) {
  HANDLE input;
  {
    CriticalSectionLock lock(inputLock_);
    if (!inputWrite_.valid() || inputCloseAsked_) return false;
    inputWriting_ = true;
    input = inputWrite_.get();
  }
  const bool written = writeInput(input, bytes, count);
  CriticalSectionLock lock(inputLock_);
  inputWriting_ = false;
  if (inputCloseAsked_) inputWrite_.reset();
  return written && inputWrite_.valid();
}

void SIDClient::closeInput() noexcept {
  CriticalSectionLock lock(inputLock_);
  if (inputWriting_) inputCloseAsked_ = true;
  else inputWrite_.reset();
}

void SIDClient::replaceInput(VHandle input) noexcept {
  closeInput();
  CriticalSectionLock lock(inputLock_);
  if (inputWriting_) return;
  inputWrite_ = std::move(input);
  inputCloseAsked_ = false;
}

// The thread is stopped by cancelling its system calls, so that it ends by itself and the
// system frees its stack. Only a thread that no cancel reaches is ended by force; its stack
// is then left alone: since Vista the system frees it, and the region may belong to another
// allocation by the time this thread could look at it.
void SIDClient::stopInputThread() {
  long state = notStarted;
  if (inputThreadState_.compare_exchange_strong(state, stoppedBeforeStart)) {
    // A thread that has not reached its start yet ends there; it must not find the client gone.
    if (inputThread_.valid()) waitForSingleObject(inputThread_.get(), INFINITE);
    return;
  }
  if (state != running || !inputThreadState_.compare_exchange_strong(state, stopping)) return;
  for (int round = 0; round < cancelRounds; ++round) {
    CancelSynchronousIo(inputThread_.get());
    if (waitForSingleObject(inputThread_.get(), cancelInterval) == WAIT_OBJECT_0) return;
  }
  if (!TerminateThread(inputThread_.get(), 0)) throwError(L"Unable to terminate input thread", GetLastError());
  waitForSingleObject(inputThread_.get(), INFINITE);
}

SIDClient::~SIDClient() {
  // Nothing here may be cut short by a cancellation: it is carried out once the client is gone.
  ThreadCancelation::CancelationPoint shield(ThreadCancelation::Inherited);
  try {
    VBOUNDARY("RunTime::SIDClient::~SIDClient", L"", [&] { stopInputThread(); });
  } catch (const vexception& failure) {
    LogManager::instance().log(LogError, L"SIDClient error: %s", failure.fullText());
  }
  // Closes the handle a terminated thread left open; if copyInput has already closed it, this does
  // nothing.
  closeInput();
}

}  // namespace RunTime
