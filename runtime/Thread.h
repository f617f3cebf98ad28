#pragma once
// Library threads. A vthreadexec runs its run() inside a deferred cancellation point and
// the log-and-swallow boundary: whatever escapes run() is logged at level Error and the
// thread ends with exit code 0, as it does when it is cancelled.
#include <windows.h>

#include "runtime/Sync.h"

class VThread {
 public:
  using StartRoutine = unsigned(__stdcall*)(void* argument);

  // Closes the handle; the thread itself runs on (wait for it first when it uses the object).
  virtual ~VThread();
  VThread(const VThread&) = delete;
  VThread& operator=(const VThread&) = delete;

  // Starts the thread with this object as the start routine's argument; a previous
  // thread's handle is closed first.
  void begin();
  DWORD exitCode() const;
  void terminate(DWORD exitCode);

  HANDLE handle() const { return handle_.get(); }
  DWORD id() const { return id_; }

 protected:
  explicit VThread(StartRoutine start) : start_(start) {}

 private:
  StartRoutine start_;
  VHandle handle_;
  DWORD id_ = 0;
};

class vthreadexec : public VThread {
 public:
  vthreadexec() : VThread(&vthreadexec::_start_address) {}
  ~vthreadexec() override;
  // The thread's exit code.
  virtual DWORD run() = 0;

  static unsigned __stdcall _start_address(void* thread);
};
