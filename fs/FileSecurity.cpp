#include "fs/FileSecurity.h"

#include <aclapi.h>

#include "fs/VFileName.h"
#include "runtime/Strings.h"
#include "runtime/Sync.h"
#include "runtime/vexception.h"
#include "system/LocalMemory.h"

void getFileSecurityInfo(const std::wstring& path, SECURITY_INFORMATION information, PSID* owner, PSID* group,
                         PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* descriptor) {
  const DWORD status = GetNamedSecurityInfoW(VFileName::toExtendedPath(path).c_str(), SE_FILE_OBJECT, information, owner,
                                             group, dacl, sacl, descriptor);
  if (status != ERROR_SUCCESS)
    throwOsError(formatString(L"GetNamedSecurityInfo(%s)", path), status, VLOC("getFileSecurityInfo"));
}

void setFileAccess(const std::wstring& path, SECURITY_INFORMATION information, PSECURITY_DESCRIPTOR descriptor) {
  if (!SetFileSecurityW(VFileName::toExtendedPath(path).c_str(), information, descriptor))
    throwOsError(formatString(L"SetFileSecurity(%s)", path), GetLastError(), VLOC("setFileAccess"));
}

namespace {

VHandle adjustableToken() {
  const DWORD access = TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY;
  HANDLE token = nullptr;
  if (OpenThreadToken(GetCurrentThread(), access, TRUE, &token)) return VHandle(token);
  if (GetLastError() != ERROR_NO_TOKEN) throwOsError(L"OpenThreadToken", GetLastError(), VLOC("setPrivilege"));
  if (!OpenProcessToken(GetCurrentProcess(), access, &token))
    throwOsError(L"OpenProcessToken", GetLastError(), VLOC("setPrivilege"));
  return VHandle(token);
}

const SECURITY_INFORMATION kCopiedParts = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

// The owner stays the caller's where the token may not give it away.
void writeCopiedSecurity(const std::wstring& destination, PSECURITY_DESCRIPTOR descriptor) {
  if (SetFileSecurityW(VFileName::toExtendedPath(destination).c_str(), kCopiedParts, descriptor)) return;
  if (GetLastError() != ERROR_INVALID_OWNER)
    throwOsError(formatString(L"SetFileSecurity(%s)", destination), GetLastError(), VLOC("copyFileSecurity"));
  setFileAccess(destination, GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, descriptor);
}

bool hasOwnEntry(PACL dacl) {
  for (DWORD n = 0; n < dacl->AceCount; ++n) {
    void* ace = nullptr;
    if (!GetAce(dacl, n, &ace) || !(static_cast<ACE_HEADER*>(ace)->AceFlags & INHERITED_ACE)) return true;
  }
  return false;
}

}  // namespace

void copyFileSecurity(const std::wstring& source, const std::wstring& destination) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  getFileSecurityInfo(source, kCopiedParts, nullptr, nullptr, nullptr, nullptr, &descriptor);
  const LocalPtr<void> owned(descriptor);
  writeCopiedSecurity(destination, descriptor);
}

FileSecurityCarrier::FileSecurityCarrier() : owner_(RunTime::Sid::tokenOwner()), buffer_(1024) {}

bool FileSecurityCarrier::isDefault(PSECURITY_DESCRIPTOR descriptor) const {
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  PSID owner = nullptr;
  if (!GetSecurityDescriptorControl(descriptor, &control, &revision) || (control & SE_DACL_PROTECTED) ||
      !GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) || !present || !dacl || hasOwnEntry(dacl))
    return false;
  return GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) && owner && EqualSid(owner, owner_.get());
}

void FileSecurityCarrier::carry(const std::wstring& source, const std::wstring& destination) {
  const std::wstring path = VFileName::toExtendedPath(source);
  DWORD needed = 0;
  while (!GetFileSecurityW(path.c_str(), kCopiedParts, buffer_.data(), DWORD(buffer_.size()), &needed)) {
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed <= buffer_.size())
      throwOsError(formatString(L"GetFileSecurity(%s)", source), GetLastError(), VLOC("FileSecurityCarrier::carry"));
    buffer_.resize(needed);
  }
  if (!isDefault(buffer_.data())) writeCopiedSecurity(destination, buffer_.data());
}

void setPrivilege(const std::wstring& name, bool enable) {
  const VHandle token = adjustableToken();
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
  if (!LookupPrivilegeValueW(nullptr, name.c_str(), &privileges.Privileges[0].Luid))
    throwOsError(L"LookupPrivilegeValue", GetLastError(), VLOC("setPrivilege"));
  // Success with ERROR_NOT_ALL_ASSIGNED means the token does not hold the privilege.
  SetLastError(ERROR_SUCCESS);
  if (!AdjustTokenPrivileges(token.get(), FALSE, &privileges, 0, nullptr, nullptr) || GetLastError() != ERROR_SUCCESS)
    throwOsError(L"AdjustTokenPrivileges", GetLastError(), VLOC("setPrivilege"));
}
