/*
 * Copies this process's standard input to the child on a separate thread and ends that thread when
 * the client is destroyed. The thread and the destructor race to move inputThreadState_ away from
 * notStarted: if the thread wins it copies until input ends or it is terminated, if the destructor
 * wins the thread returns without copying. Either way the destructor waits for it, because the
 * thread works on the client through a raw pointer.
 */
#include <process.h>

#include "runtime/Boundary.h"
#include "runtime/LogManager.h"
#include "runtime/RunTimeError.h"
#include "runtime/ThreadCancelation.h"
#include "srvclient/SIDClient.h"

namespace RunTime {

namespace {

constexpr unsigned inputStackSize = 0x1ffff;
constexpr long notStarted = 0, stoppedBeforeStart = 1, running = 2;

// Finds the start of the whole reservation an address lies in, the only address VirtualFree
// accepts for MEM_RELEASE; null when the query fails.
void* allocationBaseOf(const void* address) {
  MEMORY_BASIC_INFORMATION region;
  if (!VirtualQuery(address, &region, sizeof region)) return nullptr;
  return region.AllocationBase;
}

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
                    // A local's address leads to this thread's own stack. It is stored before the
                    // state becomes running, because stopInputThread relies on it once it sees
                    // that state.
                    client.inputStack_ = allocationBaseOf(&point);
                    long state = notStarted;
                    if (!client.inputThreadState_.compare_exchange_strong(state, running)) return;
                    client.copyInput();
                    point.leave();
                  });
  } catch (const ThreadCancelation::Unwinding&) {
  }
  return 0;
}

void SIDClient::copyInput() {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  char buffer[4096];
  for (;;) {
    DWORD count = 0;
    if (!ReadFile(input, buffer, sizeof buffer, &count, nullptr) || count == 0) break;
    DWORD written = 0;
    // Once closeInput has swapped the handle out, the load yields INVALID_HANDLE_VALUE, the write
    // fails and the loop ends.
    if (!WriteFile(inputWrite_.load(), buffer, count, &written, nullptr)) break;
  }
  // Closing the last write end is what lets the child see the end of its input.
  closeInput();
}

// A terminated thread may leave its stack behind; only a region still reserved at the base
// the thread itself found is released.
void SIDClient::releaseInputStack() {
  MEMORY_BASIC_INFORMATION region;
  if (!VirtualQuery(inputStack_, &region, sizeof region))
    throwError(L"Unable to get input thread stack information", GetLastError());
  if (region.State == MEM_FREE || region.AllocationBase != inputStack_) return;
  if (!VirtualFree(region.AllocationBase, 0, MEM_RELEASE)) throwError(L"Unable to release input thread stack", GetLastError());
}

void SIDClient::stopInputThread() {
  long state = notStarted;
  if (inputThreadState_.compare_exchange_strong(state, stoppedBeforeStart)) {
    // A thread that has not reached its start yet ends there; it must not find the client gone.
    if (inputThread_.valid()) waitForSingleObject(inputThread_.get(), INFINITE);
    return;
  }
  // The failed exchange above has put the actual state into `state`. The wait with timeout 0 only
  // tests whether the thread has already finished.
  if (state != running || waitForSingleObject(inputThread_.get(), 0) == WAIT_OBJECT_0) return;
  if (!TerminateThread(inputThread_.get(), 0)) throwError(L"Unable to terminate input thread", GetLastError());
  // TerminateThread returns before the thread is gone; its stack may be released only after this
  // wait.
  waitForSingleObject(inputThread_.get(), INFINITE);
  releaseInputStack();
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
