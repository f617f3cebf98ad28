#include "runtime/ThreadCancelation.h"

#include <process.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>

#include "runtime/ExclusiveTask.h"
#include "runtime/ExecuteContext.h"
#include "runtime/LogManager.h"
#include "runtime/RunTimeError.h"
#include "runtime/vexception.h"

namespace ThreadCancelation {

// A thread-local value in a TLS slot of its own: the compiler's thread_local is emulated by
// MinGW and allocates on first use.
template <class T>
class TlsValuePtr {
 public:
  // `location` names the slot's owner in the trace of a failure.
  explicit TlsValuePtr(const char* location) : index_(TlsAlloc()) {
    if (index_ == TLS_OUT_OF_INDEXES) throwOsError(L"TlsAlloc() failed", GetLastError(), VLOC(location));
  }
  ~TlsValuePtr() { TlsFree(index_); }
  TlsValuePtr(const TlsValuePtr&) = delete;
  TlsValuePtr& operator=(const TlsValuePtr&) = delete;

  T* get() const { return static_cast<T*>(TlsGetValue(index_)); }
  void set(T* value) const { TlsSetValue(index_, value); }

 private:
  DWORD index_;
};

enum class ThreadState : uintptr_t { running, due, cancelling };

struct TrackedThread {
  VHandle handle;  // opened for synchronisation, for whoever waits for the thread to end
  CancelationPoint* point;
};

// One per process, in the shared execution context.
class Registry {
 public:
  ThreadState state() const { return ThreadState(reinterpret_cast<uintptr_t>(state_.get())); }
  void setState(ThreadState state) const { state_.set(reinterpret_cast<void*>(uintptr_t(state))); }

  // Under `lock`. Entering may add the thread; leaving only follows a thread that is tracked.
  void trackEntered(CancelationPoint* point);
  void trackLeft(CancelationPoint* previous) noexcept;

  TlsValuePtr<CancelationPoint> current{
      "ThreadCancelation::TlsValuePtr<class ThreadCancelation::CancelationPoint>::TlsValuePtr"};
  CriticalSection lock;
  bool tracking = false;
  std::map<DWORD, TrackedThread, std::less<DWORD>, SharedAllocator<std::pair<const DWORD, TrackedThread>>> table;

 private:
  TlsValuePtr<void> state_{"ThreadCancelation::TlsValuePtr<void>::TlsValuePtr"};
};

void Registry::trackEntered(CancelationPoint* point) {
  const DWORD id = GetCurrentThreadId();
  auto found = table.find(id);
  if (found == table.end())
    found = table.emplace(id, TrackedThread{VHandle(OpenThread(SYNCHRONIZE, FALSE, id)), nullptr}).first;
  found->second.point = point;
}

void Registry::trackLeft(CancelationPoint* previous) noexcept {
  const auto found = table.find(GetCurrentThreadId());
  if (found == table.end()) return;
  if (previous)
    found->second.point = previous;
  else
    table.erase(found);
}

namespace {

std::wstring registryTaskName() {
  return L"{D660A9E0-ED82-4a76-A607-E7B8471B868E}:" + decimalText(uint32_t(GetCurrentProcessId()));
}

PVOID volatile* registrySlot(VExecuteContext& context) {
  return reinterpret_cast<PVOID volatile*>(&context.cancelation);
}

Registry& registry() {
  VExecuteContext& context = executeContext();
  if (void* existing = InterlockedCompareExchangePointer(registrySlot(context), nullptr, nullptr))
    return *static_cast<Registry*>(existing);
  ExclusiveTask creation;
  creation.Initialize(registryTaskName(), INFINITE);
  if (!context.cancelation) InterlockedExchangePointer(registrySlot(context), newShared<Registry>());
  return *context.cancelation;
}

// Whether a due request can be carried out where the thread now is: not inside a kind-2
// region, and not while another exception unwinds the stack (a throw would terminate).
bool canCarryOut(const Registry& registry, int kindHere) {
  return registry.state() == ThreadState::due && kindHere != Inherited && std::uncaught_exceptions() == 0;
}

// Marked first: a log sink that waits must not start the cancellation again. The lock is
// released by the unwinding itself, as the throw leaves this frame.
[[noreturn]] void carryOut(Registry& registry) {
  registry.setState(ThreadState::cancelling);
  LogManager::instance().log(LogInfo, L"Thread #%d is going to be canceled!", int(GetCurrentThreadId()));
  CriticalSectionLock lock(registry.lock);
  throw Unwinding();
}

VHandle currentThreadHandle() {
  VHandle thread = VHandle::duplicateOrNone(GetCurrentThread());
  if (!thread.valid()) RunTime::throwError(L"Unable to duplicate handle", GetLastError());
  return thread;
}

// Outside every point a thread is as free to be cancelled as in a deferred one.
int kindOf(const CancelationPoint* point) { return point ? point->kind() : Deferred; }

// A C++ exception must not cross the system's wait frames, so the APC only ends the
// alertable wait; the wait, back in our frame, finds the request on its point.
void CALLBACK wakeForCancellation(ULONG_PTR) {}

}  // namespace

CancelationPoint::CancelationPoint(int kind)
    : registry_(registry()),
      previous_(registry_.current.get()),
      kind_(kindOf(previous_) == Inherited ? int(Inherited) : kind),
      thread_(kind_ == Asynchronous ? currentThreadHandle() : VHandle()) {
  if (canCarryOut(registry_, kind_)) carryOut(registry_);
  {
    CriticalSectionLock lock(registry_.lock);
    if (registry_.tracking) registry_.trackEntered(this);
  }
  registry_.current.set(this);
}

void CancelationPoint::cancel() {
  CriticalSectionLock lock(registry_.lock);
  if (left_ || requested_.exchange(true)) return;
  if (kind_ == Asynchronous && !QueueUserAPC(wakeForCancellation, thread_.get(), 0))
    throwOsError(L"Unable to queue asynchronous cancel", GetLastError(),
                 VLOC("ThreadCancelation::AsyncCancelationPoint::cancel"));
}

CancelationPoint::~CancelationPoint() {
  if (!left_) exit();
}

void CancelationPoint::leave() {
  if (left_) return;
  exit();
  if (canCarryOut(registry_, kindOf(previous_))) carryOut(registry_);
}

void CancelationPoint::check() {
  if (kind_ == Asynchronous && requested_ && registry_.state() == ThreadState::running)
    registry_.setState(ThreadState::due);
  if (canCarryOut(registry_, kind_)) carryOut(registry_);
}

// After the table no longer names this point, cancel() sees it as left and does nothing, so
// the thread handle can go and a request is never lost.
void CancelationPoint::exit() noexcept {
  bool requested;
  {
    CriticalSectionLock lock(registry_.lock);
    if (registry_.tracking) registry_.trackLeft(previous_);
    left_ = true;
    requested = requested_;
  }
  thread_.reset();
  registry_.current.set(previous_);
  if (requested && registry_.state() == ThreadState::running) registry_.setState(ThreadState::due);
}

void endThreadIfCancelled(DWORD exitCode) noexcept {
  VExecuteContext* context = m_ExecuteContext_4D93FADE_7B9E_4286_AE07_54AF471F7E22;
  if (context && context->cancelation && context->cancelation->state() != ThreadState::running) _endthreadex(exitCode);
}

void setTracking(bool on) {
  Registry& shared = registry();
  CriticalSectionLock lock(shared.lock);
  shared.tracking = on;
  if (!on) shared.table.clear();
}

VHandle cancelThread(DWORD threadId) {
  Registry& shared = registry();
  CriticalSectionLock lock(shared.lock);
  const auto found = shared.table.find(threadId);
  if (found == shared.table.end()) return VHandle();
  found->second.point->cancel();
  return VHandle::duplicate(found->second.handle.get());
}

void destroyRegistry(Registry* registry) noexcept { deleteShared(registry); }

}  // namespace ThreadCancelation
