/*
 * Makes SIDs of well-known groups and finds the account name of a SID. The factories go through
 * allocateSid and hand the result to a VSID, which frees it with FreeSid, the counterpart of
 * AllocateAndInitializeSid.
 */
#include "system/VSID.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "runtime/vexception.h"

VSID::~VSID() {
  // Null after a move, when the other object owns the SID.
  if (sid_) FreeSid(sid_);
}

namespace {
// `count` tells how many subauthorities are used; with 1, `second` is ignored. The caller passes
// its location so that an error names the factory.
PSID allocateSid(SID_IDENTIFIER_AUTHORITY authority, BYTE count, DWORD first, DWORD second, ThrowLocation location) {
  PSID sid = nullptr;
  if (!AllocateAndInitializeSid(&authority, count, first, second, 0, 0, 0, 0, 0, 0, &sid))
    throwOsError(L"AllocateAndInitializeSid", GetLastError(), std::move(location));
  return sid;
}
}  // namespace

VSID VSID::everyone() {
  return VSID(allocateSid(SECURITY_WORLD_SID_AUTHORITY, 1, SECURITY_WORLD_RID, 0, VLOC("VSID::everyone")));
}

VSID VSID::admins() {
  return VSID(allocateSid(SECURITY_NT_AUTHORITY, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, VLOC("VSID::admins")));
}

VSID VSID::system() {
  return VSID(allocateSid(SECURITY_NT_AUTHORITY, 1, SECURITY_LOCAL_SYSTEM_RID, 0, VLOC("VSID::system")));
}

std::wstring VSID::findAccount(PSID sid, std::wstring* domain) {
  std::vector<wchar_t> name(260), domainName(260);
  for (int call = 0;; ++call) {
    DWORD nameSize = DWORD(name.size()), domainSize = DWORD(domainName.size());
    SID_NAME_USE use;
    if (LookupAccountSidW(nullptr, sid, name.data(), &nameSize, domainName.data(), &domainSize, &use)) {
      // Read up to the terminating zero, so the unused rest of the buffer is left out.
      if (domain) *domain = domainName.data();
      return name.data();
    }
    // The platform reports the sizes it needs; one more call with them must succeed.
    const DWORD error = GetLastError();
    if (error != ERROR_INSUFFICIENT_BUFFER || call == 1)
      throwOsError(L"LookupAccountName", error, VLOC("VSID::findAccount"));
    // Either buffer alone may have been too short; the maximum keeps the other from shrinking.
    name.resize(std::max<size_t>(name.size(), nameSize));
    domainName.resize(std::max<size_t>(domainName.size(), domainSize));
  }
}
