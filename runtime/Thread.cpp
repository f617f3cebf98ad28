/*
 * Starts library threads and gives them their outermost frame. begin() passes the object itself to
 * the start routine, so the object must outlive the thread's use of it. For a vthreadexec that
 * routine calls run() inside a deferred cancellation point and turns its outcome into the exit
 * code.
 */
#include "runtime/Thread.h"

#include <process.h>

#include <cerrno>
#include <cstring>

#include "runtime/Boundary.h"
#include "runtime/LogManager.h"
#include "runtime/ThreadCancelation.h"
#include "runtime/vexception.h"

VThread::~VThread() = default;

void VThread::begin() {
  handle_.reset();
  unsigned id = 0;
  const uintptr_t thread = _beginthreadex(nullptr, 0, start_, this, 0, &id);
  // _beginthreadex reports failure as 0 with the reason in errno, not in GetLastError().
  if (thread == 0) throw vexception(_wcserror(errno), VLOC("VThread::begin"));
  handle_.reset(reinterpret_cast<HANDLE>(thread));
  id_ = id;
}

DWORD VThread::exitCode() const {
  DWORD code = 0;
  if (!GetExitCodeThread(handle_.get(), &code))
    throwOsError(L"Retrieve thread termination status", GetLastError(), VLOC("VThread::exitCode"));
  return code;
}

void VThread::terminate(DWORD exitCode) {
  if (!TerminateThread(handle_.get(), exitCode))
    throwOsError(L"Terminate thread", GetLastError(), VLOC("VThread::terminate"));
}

vthreadexec::~vthreadexec() = default;

// The thread's outermost frame: a cancellation that reaches it has already run every
// destructor of the thread, so returning 0 ends the thread as a cancellation must.
unsigned __stdcall vthreadexec::_start_address(void* thread) {
  DWORD exitCode = 0;
  try {
    logAndSwallow(LogError, "vthreadexec::_start_address", __LINE__,
                  L"Thread fatal error (vthreadexec::_start_address)", [&] {
                    ThreadCancelation::CancelationPoint point(ThreadCancelation::Deferred);
                    const DWORD result = static_cast<vthreadexec*>(thread)->run();
                    // A pending request throws from here; left to the destructor, it would only be
                    // marked as due.
                    point.leave();
                    // Stored only after leave() has returned, so a thread cancelled there ends
                    // with 0 even if run() returned 5.
                    exitCode = result;
                  });
  } catch (const ThreadCancelation::Unwinding&) {
  }
  return exitCode;
}
