#include "runtime/Sync.h"

#include "runtime/SharedObjectSecurity.h"
#include "runtime/Strings.h"
#include "runtime/ThreadCancelation.h"
#include "runtime/vexception.h"

namespace {

// `wait(milliseconds)` is one alertable system wait. An APC ends it early: a cancellation
// is carried out here, in our own frame, and any other APC only costs a new wait for the rest.
template <class Wait>
DWORD waitAlertably(DWORD timeout, const Wait& wait) {
  // Unless an inherited point surrounds it, this point is asynchronous, so cancel() can queue an
  // APC that ends the wait. A request already due throws here, before any waiting starts.
  ThreadCancelation::CancelationPoint point(ThreadCancelation::Asynchronous);
  const Deadline deadline(timeout);
  DWORD result;
  while ((result = wait(deadline.remaining())) == WAIT_IO_COMPLETION) point.check();
  // leave() makes system calls of its own that overwrite the last error, so the wait's error is
  // saved first and put back for callers that report WAIT_FAILED.
  const DWORD error = GetLastError();
  point.leave();
  SetLastError(error);
  return result;
}

VHandle createMutex(bool initialOwner, const wchar_t* name) {
  SECURITY_ATTRIBUTES attributes = everyoneGenericAll();
  VHandle mutex(CreateMutexW(&attributes, initialOwner, name));
  if (!mutex.valid())
    throwOsError(name ? formatString(L"Create mutex with name '%s'", name) : std::wstring(L"Create mutex"),
                 GetLastError(), VLOC("VMutex::VMutex"));
  return mutex;
}

VHandle createEvent(bool manualReset, bool initialState, const wchar_t* name) {
  SECURITY_ATTRIBUTES attributes = everyoneGenericAll();
  VHandle event(CreateEventW(&attributes, manualReset, initialState, name));
  if (!event.valid())
    throwOsError(name ? formatString(L"Create event with name '%s'", name) : std::wstring(L"Create event"),
                 GetLastError(), VLOC("VEvent::VEvent"));
  return event;
}

}  // namespace

void VHandle::reset(HANDLE handle) noexcept {
  if (valid()) CloseHandle(handle_);
  handle_ = handle;
}

VHandle VHandle::duplicateOrNone(HANDLE handle) noexcept {
  HANDLE copy = INVALID_HANDLE_VALUE;
  if (!handle || handle == INVALID_HANDLE_VALUE) return VHandle();
  const HANDLE self = GetCurrentProcess();
  // The pseudo handle from GetCurrentThread() passes the test above and becomes a real handle
  // here, which is what lets another thread queue an APC to it.
  if (!DuplicateHandle(self, handle, self, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) return VHandle();
  return VHandle(copy);
}

VHandle VHandle::duplicate(HANDLE handle) {
  VHandle copy = duplicateOrNone(handle);
  // An empty result is an error only if there was a handle to copy; null and INVALID_HANDLE_VALUE
  // simply yield none.
  if (!copy.valid() && handle && handle != INVALID_HANDLE_VALUE)
    throwOsError(L"Unable to duplicate handle", GetLastError(), VLOC("VHandle::duplicate"));
  return copy;
}

VSyncObject::~VSyncObject() = default;

DWORD VSyncObject::waitForSingleObject(DWORD timeout) { return ::waitForSingleObject(handle(), timeout); }

bool VSyncObject::lock(DWORD timeout) {
  switch (waitForSingleObject(timeout)) {
    case WAIT_OBJECT_0:
    // An abandoned mutex now belongs to this thread, so it counts as locked and must be unlocked
    // as usual.
    case WAIT_ABANDONED:
      return true;
    case WAIT_TIMEOUT:
      return false;
    default:
      throwOsError(L"Lock object", GetLastError(), VLOC("VSyncObject::lock"));
  }
}

VMutex::VMutex(bool initialOwner, const wchar_t* name) : VSyncObject(createMutex(initialOwner, name)) {}

void VMutex::unlock() {
  if (!ReleaseMutex(handle())) throwOsError(L"ReleaseMutex", GetLastError(), VLOC("VMutex::unlock"));
}

VEvent::VEvent(bool manualReset, bool initialState, const wchar_t* name)
    : VSyncObject(createEvent(manualReset, initialState, name)) {}

void VEvent::set() {
  if (!SetEvent(handle())) throwOsError(L"SetEvent", GetLastError(), VLOC("VEvent::set"));
}

void VEvent::unlock() {
  if (!ResetEvent(handle())) throwOsError(L"ResetEvent", GetLastError(), VLOC("VEvent::unlock"));
}

DWORD waitForSingleObject(HANDLE handle, DWORD timeout) {
  const DWORD result =
      waitAlertably(timeout, [&](DWORD remaining) { return WaitForSingleObjectEx(handle, remaining, TRUE); });
  if (result == WAIT_FAILED)
    throwOsError(L"Wait for single object", GetLastError(), VLOC("VSyncObject::waitForSingleObject"));
  return result;
}

DWORD waitForMultipleObjects(DWORD count, const HANDLE* handles, bool waitAll, DWORD timeout) {
  return waitAlertably(
      timeout, [&](DWORD remaining) { return WaitForMultipleObjectsEx(count, handles, waitAll, remaining, TRUE); });
}

void sleep(DWORD milliseconds) {
  // SleepEx returns 0 when the time is up, which ends the loop; an APC makes it return early and
  // the rest is slept.
  waitAlertably(milliseconds, [](DWORD remaining) { return SleepEx(remaining, TRUE); });
}
