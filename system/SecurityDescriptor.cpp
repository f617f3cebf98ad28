#include "system/SecurityDescriptor.h"

#include "runtime/vexception.h"

namespace {
EXPLICIT_ACCESS_W explicitAccess(const AccessEntry& entry) {
  EXPLICIT_ACCESS_W access{};
  access.grfAccessPermissions = entry.mask;
  access.grfAccessMode = SET_ACCESS;
  access.grfInheritance = entry.inheritance;
  access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  access.Trustee.TrusteeType = entry.group ? TRUSTEE_IS_GROUP : TRUSTEE_IS_USER;
  // With TRUSTEE_IS_SID the platform reads this field as a SID pointer, not as a name. Nothing is
  // copied here, so the trustee must stay alive until SetEntriesInAclW has run.
  access.Trustee.ptstrName = static_cast<LPWSTR>(entry.trustee);
  return access;
}
}  // namespace

namespace {
std::vector<BYTE> sidCopy(PSID sid) {
  // An empty vector stands for "not given", and the constructor then skips the owner or group
  // call.
  if (!sid) return {};
  const BYTE* bytes = static_cast<const BYTE*>(sid);
  return std::vector<BYTE>(bytes, bytes + GetLengthSid(sid));
}
}  // namespace

SecurityDescriptor::SecurityDescriptor(const std::vector<AccessEntry>& entries, PSID owner, PSID group)
    : owner_(sidCopy(owner)), group_(sidCopy(group)) {
  std::vector<EXPLICIT_ACCESS_W> accesses;
  for (const AccessEntry& entry : entries) accesses.push_back(explicitAccess(entry));
  PACL dacl = nullptr;
  // The null old ACL means the new one holds these entries alone. The call returns its error
  // directly, so GetLastError is not consulted.
  const DWORD status = SetEntriesInAclW(ULONG(accesses.size()), accesses.data(), nullptr, &dacl);
  if (status != ERROR_SUCCESS) throwOsError(L"SetEntriesInAcl", status, VLOC("SecurityDescriptor::SecurityDescriptor"));
  dacl_.reset(dacl);
  descriptor_.reset(LocalAlloc(LPTR, SECURITY_DESCRIPTOR_MIN_LENGTH));
  if (!descriptor_) throwOsError(L"LocalAlloc", GetLastError(), VLOC("SecurityDescriptor::SecurityDescriptor"));
  if (!InitializeSecurityDescriptor(descriptor_.get(), SECURITY_DESCRIPTOR_REVISION))
    throwOsError(L"InitializeSecurityDescriptor", GetLastError(), VLOC("SecurityDescriptor::SecurityDescriptor"));
  if (!SetSecurityDescriptorDacl(descriptor_.get(), TRUE, dacl_.get(), FALSE))
    throwOsError(L"SetSecurityDescriptorDacl", GetLastError(), VLOC("SecurityDescriptor::SecurityDescriptor"));
  if (!owner_.empty() && !SetSecurityDescriptorOwner(descriptor_.get(), owner_.data(), FALSE))
    throwOsError(L"SetSecurityDescriptorOwner", GetLastError(), VLOC("SecurityDescriptor::SecurityDescriptor"));
  if (!group_.empty() && !SetSecurityDescriptorGroup(descriptor_.get(), group_.data(), FALSE))
    throwOsError(L"SetSecurityDescriptorGroup", GetLastError(), VLOC("SecurityDescriptor::SecurityDescriptor"));
}

void SecurityDescriptor::protectAccessList() {
  if (!SetSecurityDescriptorControl(descriptor_.get(), SE_DACL_PROTECTED, SE_DACL_PROTECTED))
    throwOsError(L"SetSecurityDescriptorControl", GetLastError(), VLOC("SecurityDescriptor::protectAccessList"));
}

// The result borrows the descriptor, so this object must outlive the create call that uses it.
SECURITY_ATTRIBUTES SecurityDescriptor::attributes() const {
  return SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), descriptor_.get(), FALSE};
}
