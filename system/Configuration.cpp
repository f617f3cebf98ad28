#include "system/Configuration.h"

#include "system/Registry.h"

namespace configuration {

std::wstring productRoot() {
  return registry::getstr(HKEY_LOCAL_MACHINE, registry::configurationKey, L"PRODUCT_ROOT_D", registry::view32);
}

LONG lookup(const std::wstring& name, DWORD& value) {
  return registry::lookup(HKEY_LOCAL_MACHINE, registry::configurationKey, name, value, registry::view32);
}

}  // namespace configuration
