#pragma once
// The panel's settings in the configuration key (HKEY_LOCAL_MACHINE, 32-bit view).
#include <windows.h>

#include <string>

#include "system/Registry.h"

namespace configuration {

// PRODUCT_ROOT_D, the panel's installation root; a missing value raises.
std::wstring productRoot();
// A DWORD setting: the platform's status, `value` untouched unless it is 0; a value of the
// wrong type or size raises.
LONG lookup(const std::wstring& name, DWORD& value);
// The key itself, for reading several values at once: opened for queries, created when missing.
void openKey(registry::key& target);

}  // namespace configuration
