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

void copyFileSecurity(const std::wstring& source, const std::wstring& destination) {
  const SECURITY_INFORMATION parts = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  getFileSecurityInfo(source, parts, nullptr, nullptr, nullptr, nullptr, &descriptor);
  const LocalPtr<void> owned(descriptor);
  const std::wstring target = VFileName::toExtendedPath(destination);
  if (SetFileSecurityW(target.c_str(), parts, descriptor)) return;
  if (GetLastError() != ERROR_INVALID_OWNER) throwOsError(formatString(L"SetFileSecurity(%s)", destination), GetLastError(), VLOC("copyFileSecurity"));
  setFileAccess(destination, GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, descriptor);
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

}  // namespace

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
