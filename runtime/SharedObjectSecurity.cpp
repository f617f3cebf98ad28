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
  // Never freed: the module creates named objects until its last moment, after its statics
  // are destroyed too (a log line of the unload takes the log's mutex).
  static const PSECURITY_DESCRIPTOR descriptor = everyoneDescriptor().release();
  return SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
}
