#include "runtime/ExclusiveTask.h"

#include "runtime/SharedObjectSecurity.h"
#include "runtime/vexception.h"

ExclusiveTask::~ExclusiveTask() { release(); }

void ExclusiveTask::release() noexcept {
  // Only the owning thread can release a mutex; after a time-out the handle is just closed.
  if (owned_) ReleaseMutex(mutex_.get());
  owned_ = false;
  mutex_.reset();
}

void ExclusiveTask::Initialize(const std::wstring& name, DWORD timeout) {
  release();
  // Machine-wide names ("Global\...") are shared by the processes of every user.
  SECURITY_ATTRIBUTES attributes = everyoneGenericAll();
  mutex_.reset(CreateMutexW(&attributes, FALSE, name.c_str()));
  if (!mutex_.valid()) throwOsError(L"create mutex " + name, GetLastError(), VLOC("ExclusiveTask::Initialize"));
  const DWORD result = WaitForSingleObject(mutex_.get(), timeout);
  if (result == WAIT_FAILED) {
    const DWORD error = GetLastError();
    mutex_.reset();
    throwOsError(L"WaitForSingleObject failed for mutex " + name, error, VLOC("ExclusiveTask::Initialize"));
  }
  owned_ = result != WAIT_TIMEOUT;
}
