#include "system/RunTimeSid.h"

#include <sddl.h>

#include <algorithm>
#include <memory>

#include "runtime/LocalMemory.h"
#include "runtime/RunTimeError.h"
#include "system/Token.h"

namespace RunTime {
namespace {

// GetLengthSid derives the size from the SID's own header, 8 bytes plus 4 per sub-authority:
// S-1-5-32-544 has two and takes 16. The SID must therefore be valid on entry.
std::vector<BYTE> sidBytes(PSID sid) {
  const BYTE* bytes = static_cast<const BYTE*>(sid);
  return std::vector<BYTE>(bytes, bytes + GetLengthSid(sid));
}

struct SidFreer {
  void operator()(PSID sid) const noexcept { FreeSid(sid); }
};

// The Sid pointer points into `info`, so the bytes are copied into the result before the buffer
// goes away.
Sid tokenUserOf(HANDLE token) {
  const std::vector<BYTE> info = tokenInformation(token, TokenUser);
  return Sid(reinterpret_cast<const TOKEN_USER*>(info.data())->User.Sid);
}

}  // namespace

Sid::Sid(const SID_IDENTIFIER_AUTHORITY& authority, std::initializer_list<DWORD> subAuthorities) {
  DWORD rids[8] = {};
  const size_t count = subAuthorities.size();
  // Must precede the copy, since a ninth value would be written past `rids`. Unused slots stay
  // zero, and `count` tells the platform how many to read.
  if (count > 8) throwError(L"Unable to allocate and initialize sid", ERROR_INVALID_PARAMETER);
  std::copy_n(subAuthorities.begin(), count, rids);
  SID_IDENTIFIER_AUTHORITY copy = authority;
  PSID sid = nullptr;
  if (!AllocateAndInitializeSid(&copy, BYTE(count), rids[0], rids[1], rids[2], rids[3], rids[4], rids[5], rids[6],
                                rids[7], &sid))
    throwError(L"Unable to allocate and initialize sid", GetLastError());
  // Takes ownership before sidBytes allocates, so a failing allocation still frees the SID.
  const std::unique_ptr<void, SidFreer> owner(sid);
  bytes_ = sidBytes(sid);
}

Sid::Sid(PSID sid) : bytes_(sidBytes(sid)) {}

Sid Sid::localSystem() { return Sid(SECURITY_NT_AUTHORITY, {SECURITY_LOCAL_SYSTEM_RID}); }
Sid Sid::administrators() { return Sid(SECURITY_NT_AUTHORITY, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS}); }
Sid Sid::users() { return Sid(SECURITY_NT_AUTHORITY, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS}); }
Sid Sid::guests() { return Sid(SECURITY_NT_AUTHORITY, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_GUESTS}); }
Sid Sid::everyone() { return Sid(SECURITY_WORLD_SID_AUTHORITY, {SECURITY_WORLD_RID}); }

Sid Sid::tokenOwner() {
  const VHandle token = openCallerToken(TOKEN_QUERY | READ_CONTROL);
  const std::vector<BYTE> info = tokenInformation(token.get(), TokenOwner);
  return Sid(reinterpret_cast<const TOKEN_OWNER*>(info.data())->Owner);
}

Sid Sid::tokenUser() { return tokenUserOf(openCallerToken(TOKEN_QUERY | READ_CONTROL).get()); }

Sid Sid::tokenUser(HANDLE process) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY | READ_CONTROL, &token))
    throwError(L"Unable to open process token", GetLastError());
  const VHandle owner(token);
  return tokenUserOf(token);
}

std::wstring Sid::toString() const {
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(get(), &text)) throwError(L"Unable to convert a SID to it's string form", GetLastError());
  const LocalPtr<wchar_t> owner(text);
  return text;
}

void Sid::lookup(const std::wstring& system) const {
  // Only the last system asked for is cached, so alternating between two systems queries each
  // time. A failed lookup leaves the earlier answer in place.
  if (looked_ && system == system_) return;
  const wchar_t* machine = system.empty() ? nullptr : system.c_str();
  std::vector<wchar_t> name(260), domain(260);
  // The platform reports the sizes it needs; one more call with them must succeed.
  for (int call = 0;; ++call) {
    DWORD nameSize = DWORD(name.size()), domainSize = DWORD(domain.size());
    SID_NAME_USE type;
    if (LookupAccountSidW(machine, get(), name.data(), &nameSize, domain.data(), &domainSize, &type)) {
      name_ = name.data();
      domain_ = domain.data();
      type_ = type;
      system_ = system;
      looked_ = true;
      return;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_INSUFFICIENT_BUFFER || call == 1) throwError(L"Unable to lookup name for SID", error);
    // Only grows: if the name needs 300 characters and the domain 12, the buffers become 300 and
    // 260.
    name.resize(std::max<size_t>(name.size(), nameSize));
    domain.resize(std::max<size_t>(domain.size(), domainSize));
  }
}

// The reference is to the cached string, which a later lookup on another system overwrites.
const std::wstring& Sid::accountName(const std::wstring& system) const {
  lookup(system);
  return name_;
}

const std::wstring& Sid::domainName(const std::wstring& system) const {
  lookup(system);
  return domain_;
}

SID_NAME_USE Sid::accountType(const std::wstring& system) const {
  lookup(system);
  return type_;
}

}  // namespace RunTime
