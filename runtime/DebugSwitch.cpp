#include <windows.h>

#include "runtime/LogManager.h"
#include "system/CachedSwitch.h"
#include "system/Registry.h"

bool debugSwitchOn() noexcept {
  static CachedSwitch debug;
  return debug.query([](uint32_t& value) {
    DWORD read = 0;
    const LONG status = registry::lookup(HKEY_LOCAL_MACHINE, registry::configurationKey, L"Debug", read, registry::view32);
    value = read;
    return status;
  });
}
