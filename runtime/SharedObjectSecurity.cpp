#include "runtime/SharedObjectSecurity.h"

#include <aclapi.h>

#include <memory>

#include "runtime/vexception.h"

namespace {

using SidOwner = std::unique_ptr<void, decltype(&FreeSid)>;
using AclOwner = std::unique_ptr<ACL, decltype(&LocalFree)>;

SidOwner everyoneSid() {
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  PSID sid = nullptr;
  if (!AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &sid))
    throwOsError(L"AllocateAndInitializeSid", GetLastError(), VLOC("everyoneGenericAll"));
  return SidOwner(sid, FreeSid);
}

AclOwner everyoneAcl() {
  const SidOwner everyone = everyoneSid();
  EXPLICIT_ACCESS_W access{};
  access.grfAccessPermissions = GENERIC_ALL;
  access.grfAccessMode = SET_ACCESS;
  access.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
  access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  access.Trustee.TrusteeType = TRUSTEE_IS_GROUP;
  access.Trustee.ptstrName = static_cast<LPWSTR>(everyone.get());
  PACL acl = nullptr;
  const DWORD status = SetEntriesInAclW(1, &access, nullptr, &acl);
  if (status != ERROR_SUCCESS) throwOsError(L"SetEntriesInAcl", status, VLOC("everyoneGenericAll"));
  return AclOwner(acl, LocalFree);
}

// The absolute descriptor points into the access list it owns.
class EveryoneDescriptor {
 public:
  EveryoneDescriptor() : acl_(everyoneAcl()) {
    if (!InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION))
      throwOsError(L"InitializeSecurityDescriptor", GetLastError(), VLOC("everyoneGenericAll"));
    if (!SetSecurityDescriptorDacl(&descriptor_, TRUE, acl_.get(), FALSE))
      throwOsError(L"SetSecurityDescriptorDacl", GetLastError(), VLOC("everyoneGenericAll"));
  }
  EveryoneDescriptor(const EveryoneDescriptor&) = delete;
  EveryoneDescriptor& operator=(const EveryoneDescriptor&) = delete;

  PSECURITY_DESCRIPTOR get() { return &descriptor_; }

 private:
  AclOwner acl_;
  SECURITY_DESCRIPTOR descriptor_{};
};

}  // namespace

SECURITY_ATTRIBUTES everyoneGenericAll() {
  static EveryoneDescriptor descriptor;
  return SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), descriptor.get(), FALSE};
}
