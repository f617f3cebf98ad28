#pragma once
// The panel's settings in the configuration key (HKEY_LOCAL_MACHINE, 32-bit view).
#include <windows.h>

#include <cstdint>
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
// How many changes of the key (values set or removed, the key deleted or made again; a change
// elsewhere under the key's parent counts too) this module has seen, from a notification: a
// reader keeps what it read while the count stays. A key that cannot be watched (missing,
// say) counts as changed at every call.
uint64_t changeCount() noexcept;
// The same without looking for a new change: what the last look or wait noticed.
uint64_t noticedChangeCount() noexcept;
// Waits for `object` as the library's waits do and, in the same wait, notices a change of
// the key. The object's result: WAIT_OBJECT_0, WAIT_ABANDONED, WAIT_TIMEOUT or WAIT_FAILED.
DWORD waitNoticingChanges(HANDLE object, DWORD timeout);

}  // namespace configuration
