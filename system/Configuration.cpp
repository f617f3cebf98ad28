#include "system/Configuration.h"

#include "runtime/Sync.h"

namespace configuration {

std::wstring productRoot() {
  return registry::getstr(HKEY_LOCAL_MACHINE, registry::configurationKey, L"PRODUCT_ROOT_D", registry::view32);
}

LONG lookup(const std::wstring& name, DWORD& value) {
  return registry::lookup(HKEY_LOCAL_MACHINE, registry::configurationKey, name, value, registry::view32);
}

void openKey(registry::key& target) {
  registry::create(HKEY_LOCAL_MACHINE, registry::configurationKey, target, registry::configurationAccess);
}

namespace {

// A notification of the key, on one handle of its parent that stays open (a watched key that
// is closed, like the end of the thread that armed it, signals the event: a change that is
// none, read again for nothing), armed again before the change it reports is read: a change
// after that read reports once more. The parent is watched with its subtree because a watch
// never hears of the deletion of its own key: a key deleted and made again would keep the
// old settings for good.
class ChangeWatch {
 public:
  uint64_t count() noexcept {
    CriticalSectionLock hold(lock_);
    if (!armed_ || WaitForSingleObject(changed_.get(), 0) == WAIT_OBJECT_0) takeUp();
    return count_;
  }
  uint64_t noticed() noexcept {
    CriticalSectionLock hold(lock_);
    if (!armed_) takeUp();
    return count_;
  }
  // A change first in line ends the wait early: it is taken up and the wait goes on for the
  // rest of the time.
  DWORD wait(HANDLE object, DWORD timeout) {
    if (!changed_.valid()) return waitForSingleObject(object, timeout);
    const ULONGLONG end = GetTickCount64() + timeout;
    for (DWORD remaining = timeout;;) {
      const HANDLE handles[] = {changed_.get(), object};
      const DWORD result = waitForMultipleObjects(2, handles, false, remaining);
      if (result == WAIT_OBJECT_0 + 1) return WAIT_OBJECT_0;
      if (result == WAIT_ABANDONED_0 + 1) return WAIT_ABANDONED;
      if (result != WAIT_OBJECT_0) return result;
      count();
      const ULONGLONG now = GetTickCount64();
      if (timeout != INFINITE) remaining = now < end ? DWORD(end - now) : 0;
    }
  }

 private:
  void takeUp() noexcept {
    ++count_;
    ResetEvent(changed_.get());
    armed_ = key_.get() && notify();
    if (armed_) return;
    // A key deleted meanwhile takes no more notifications: it is opened again.
    const std::wstring key = registry::configurationKey;
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.substr(0, key.rfind(L'\\')).c_str(), 0, KEY_NOTIFY | KEY_WOW64_32KEY,
                      &handle) != ERROR_SUCCESS)
      return;
    key_.reset(handle);
    armed_ = notify();
  }
  bool notify() noexcept {
    return RegNotifyChangeKeyValue(key_.get(), TRUE, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET,
                                   changed_.get(), TRUE) == ERROR_SUCCESS;
  }

  CriticalSection lock_;
  registry::key key_;
  VHandle changed_{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  bool armed_ = false;
  uint64_t count_ = 0;
};

// Never destroyed: lines are logged while the module unloads.
ChangeWatch& changeWatch() {
  static ChangeWatch* const watch = new ChangeWatch();
  return *watch;
}

}  // namespace

uint64_t changeCount() noexcept { return changeWatch().count(); }

uint64_t noticedChangeCount() noexcept { return changeWatch().noticed(); }

DWORD waitNoticingChanges(HANDLE object, DWORD timeout) { return changeWatch().wait(object, timeout); }

}  // namespace configuration
