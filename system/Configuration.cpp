/*
 * Reads the panel's settings through the registry helpers, fixing the root and the configuration
 * key so that callers need to name only a value, or nothing.
 */
#include "system/Configuration.h"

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

}  // namespace configuration
