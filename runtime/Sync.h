#pragma once
// Kernel handles, critical sections, mutexes and events, and the library's waits: every
// wait is alertable and keeps its deadline across APCs, so that a cancellation request
// reaches a thread that is blocked in it.
#include <windows.h>

#include <utility>

// Owns one kernel handle; null and INVALID_HANDLE_VALUE both mean none.
class VHandle {
 public:
  VHandle() = default;
  explicit VHandle(HANDLE handle) : handle_(handle) {}
  ~VHandle() { reset(); }
  VHandle(VHandle&& other) noexcept : handle_(other.release()) {}
  VHandle& operator=(VHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  VHandle(const VHandle&) = delete;
  VHandle& operator=(const VHandle&) = delete;

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }
  void reset(HANDLE handle = INVALID_HANDLE_VALUE) noexcept;

  // A duplicate in this process with the same access, not inheritable; none for none.
  // Raises "Unable to duplicate handle".
  static VHandle duplicate(HANDLE handle);
  // The same without raising: none on failure, with the error left in GetLastError().
  static VHandle duplicateOrNone(HANDLE handle) noexcept;

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

class CriticalSection {
 public:
  CriticalSection() { InitializeCriticalSection(&section_); }
  ~CriticalSection() { DeleteCriticalSection(&section_); }
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void enter() { EnterCriticalSection(&section_); }
  void leave() { LeaveCriticalSection(&section_); }

 private:
  CRITICAL_SECTION section_;
};

// Holds a critical section for its scope, also on the way out of a throw.
class CriticalSectionLock {
 public:
  explicit CriticalSectionLock(CriticalSection& section) : section_(section) { section_.enter(); }
  ~CriticalSectionLock() { section_.leave(); }
  CriticalSectionLock(const CriticalSectionLock&) = delete;
  CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

 private:
  CriticalSection& section_;
};

class VSyncObject {
 public:
  virtual ~VSyncObject();
  // The wait's result; WAIT_FAILED raises "Wait for single object".
  virtual DWORD waitForSingleObject(DWORD timeout);
  virtual void unlock() = 0;
  // True when signalled or abandoned, false on time-out.
  bool lock(DWORD timeout = INFINITE);
  HANDLE handle() const { return handle_.get(); }

 protected:
  explicit VSyncObject(VHandle handle) : handle_(std::move(handle)) {}

 private:
  VHandle handle_;
};

// Named objects are created with an access list that grants Everyone full access, so that
// processes of other users can open them too.
class VMutex : public VSyncObject {
 public:
  explicit VMutex(bool initialOwner, const wchar_t* name = nullptr);
  // ReleaseMutex.
  void unlock() override;
};

class VEvent : public VSyncObject {
 public:
  VEvent(bool manualReset, bool initialState, const wchar_t* name = nullptr);
  void set();
  // ResetEvent.
  void unlock() override;
};

// The end of a time limit on a monotonic clock: a change of the system time neither
// stretches nor cuts it. INFINITE never ends.
class Deadline {
 public:
  explicit Deadline(DWORD timeout) : timeout_(timeout), end_(GetTickCount64() + timeout) {}
  // Milliseconds left: 0 once it has passed, INFINITE for none.
  DWORD remaining() const {
    if (timeout_ == INFINITE) return INFINITE;
    const ULONGLONG now = GetTickCount64();
    return now >= end_ ? 0 : DWORD(end_ - now);
  }

 private:
  DWORD timeout_;
  ULONGLONG end_;
};

// The raw wait result; WAIT_FAILED raises "Wait for single object".
DWORD waitForSingleObject(HANDLE handle, DWORD timeout);
// The raw wait result, WAIT_FAILED included (the error stays in GetLastError()).
DWORD waitForMultipleObjects(DWORD count, const HANDLE* handles, bool waitAll, DWORD timeout);
// Sleeps for the whole time unless the thread is cancelled.
void sleep(DWORD milliseconds);
