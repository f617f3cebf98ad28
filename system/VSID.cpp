#include "system/VSID.h"

#include <algorithm>
#include <vector>

#include "runtime/vexception.h"

VSID::~VSID() {
  if (sid_) FreeSid(sid_);
}

VSID VSID::admins() {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID sid = nullptr;
  if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &sid))
    throwOsError(L"AllocateAndInitializeSid", GetLastError(), VLOC("VSID::admins"));
  return VSID(sid);
}

std::wstring VSID::findAccount(PSID sid, std::wstring* domain) {
  std::vector<wchar_t> name(260), domainName(260);
  for (int call = 0;; ++call) {
    DWORD nameSize = DWORD(name.size()), domainSize = DWORD(domainName.size());
    SID_NAME_USE use;
    if (LookupAccountSidW(nullptr, sid, name.data(), &nameSize, domainName.data(), &domainSize, &use)) {
      if (domain) *domain = domainName.data();
      return name.data();
    }
    // The platform reports the sizes it needs; one more call with them must succeed.
    const DWORD error = GetLastError();
    if (error != ERROR_INSUFFICIENT_BUFFER || call == 1)
      throwOsError(L"LookupAccountName", error, VLOC("VSID::findAccount"));
    name.resize(std::max<size_t>(name.size(), nameSize));
    domainName.resize(std::max<size_t>(domainName.size(), domainSize));
  }
}
