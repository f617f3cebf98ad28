#pragma once
// Cooperative thread cancellation, shared by every module of the process built on this
// library. A request is made on the point the thread is in; it is carried out by throwing
// ThreadCancelation::Unwinding on the owning thread, so that every destructor on its stack
// runs, and the thread's outermost frame ends the thread (an export's with its failure code).
//
// Where a request is carried out:
// - in an asynchronous point (kind 0, every library wait and sleep): at once, the APC that
//   delivers it ending the alertable wait;
// - in a deferred point (kind 1): when the point is left, and points nested in it (waits)
//   are asynchronous again;
// - in an inherited point (kind 2): every point nested in it is of kind 2 too, so nothing
//   inside is interrupted; the request is carried out after the outermost kind-2 point is left.
// A point left by its destructor cannot throw: the request then becomes due on the thread and
// is carried out at the next place outside a kind-2 region that can throw: entering a point
// of kind 0 or 1 (so at the latest the next wait), leave(), check(), or the thread's outermost
// frame. A thread whose cancellation has started is never cancelled again.
#include <windows.h>

#include <atomic>

#include "runtime/CancelUnwind.h"
#include "runtime/Sync.h"

namespace ThreadCancelation {

enum Kind { Asynchronous = 0, Deferred = 1, Inherited = 2 };

class Registry;

class CancelationPoint {
 public:
  // Enters the point on the calling thread; a request that is due is carried out here
  // unless the new point is of kind 2.
  explicit CancelationPoint(int kind);
  // From any thread: asks the owning thread to cancel. Only the first request counts.
  virtual void cancel();
  // Leaves the point if leave() has not; never throws (see above).
  virtual ~CancelationPoint();
  CancelationPoint(const CancelationPoint&) = delete;
  CancelationPoint& operator=(const CancelationPoint&) = delete;

  // Leaves the point and carries out a request that is due, unless the point it returns to
  // is of kind 2 or an exception is in flight. Call it last in the scope of a deferred point
  // so that the request takes effect exactly there.
  void leave();
  // On the owning thread, inside the point: carries out a request made on this asynchronous
  // point, or one that is due, now. Deferred and inherited points keep theirs until left.
  void check();

  int kind() const { return kind_; }

 private:
  void exit() noexcept;

  Registry& registry_;
  CancelationPoint* previous_;
  int kind_;
  std::atomic<bool> requested_{false};
  bool left_ = false;
  VHandle thread_;  // kind 0 only: the APC goes to it
};

// The thread's outermost frame of ours calls this once its own objects are gone (for an
// export: after catching Unwinding, or after the frame returned with a request still due):
// a thread whose cancellation was carried out or is due ends here with `exitCode`. The
// installer takes an action thread's exit code as the action's result, so an export passes
// its failure code: a cancelled action never counts as a success.
void endThreadIfCancelled(DWORD exitCode) noexcept;

// For the module that asks for cancellations (this one never does): while tracking is on,
// the registry knows each thread's current point. Switching it off forgets every thread.
void setTracking(bool on);
// Cancels the current point of a tracked thread and returns a handle to wait for the thread
// to end; none when the thread is not tracked.
VHandle cancelThread(DWORD threadId);

// Called by the execution context when the last module lets it go.
void destroyRegistry(Registry* registry) noexcept;

}  // namespace ThreadCancelation
