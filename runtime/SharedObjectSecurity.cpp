#include "runtime/SharedObjectSecurity.h"

#include <sddl.h>

#include "runtime/LocalMemory.h"
#include "runtime/vexception.h"

namespace {

// Allowed, inherited by objects and containers, GENERIC_ALL, Everyone.
constexpr wchar_t everyoneDescriptorText[] = L"D:(A;OICI;GA;;;WD)";

LocalPtr<void> everyoneDescriptor() {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(everyoneDescriptorText, SDDL_REVISION_1, &descriptor,
                                                            nullptr))
    throwOsError(L"ConvertStringSecurityDescriptorToSecurityDescriptor", GetLastError(), VLOC("everyoneGenericAll"));
  return LocalPtr<void>(descriptor);
}

}  // namespace

SECURITY_ATTRIBUTES everyoneGenericAll() {
  static const LocalPtr<void> descriptor = everyoneDescriptor();
  return SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), descriptor.get(), FALSE};
}
