/*
 * Answers from one function-local switch whose reader passes on the lookup's status and a value
 * preset to zero.
 */
#include "diagnostics/DebugSwitch.h"

#include <windows.h>

#include "system/CachedSwitch.h"
#include "system/Configuration.h"

bool debugSwitchOn() noexcept {
  static CachedSwitch debug;
  return debug.query([](uint32_t& value) {
    DWORD read = 0;
    const LONG status = configuration::lookup(L"Debug", read);
    value = read;
    return status;
  });
}
