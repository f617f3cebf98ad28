/*
 * Decides how many attempts a connection gets. Calls 1, 17, 33 and so on refresh the stored value
 * from the registry, and while that value is 0 the caller's count applies.
 */
#include "pipe/ConnectTryCount.h"

#include "system/Registry.h"

namespace Con {

namespace {
ConnectTryCount moduleSetting(readConfiguredTryCount);
}

DWORD ConnectTryCount::apply(DWORD tryCount) noexcept {
  if (calls_.fetch_add(1) % 16 == 0 && reading_) {
    try {
      DWORD value = configured_;
      // A status other than 0, as for a missing value, leaves the earlier count in force.
      if (read_(value) == 0) configured_ = value;
    } catch (...) {
      reading_ = false;
    }
  }
  const DWORD configured = configured_;
  return configured ? configured : tryCount;
}

LONG readConfiguredTryCount(DWORD& value) {
  return registry::lookup(HKEY_LOCAL_MACHINE, registry::configurationKey, L"PipeConnectTryCount", value,
                          registry::view32);
}

ConnectTryCount& connectTryCount() { return moduleSetting; }

}  // namespace Con
