#include "system/Token.h"

#include <new>

#include "runtime/RunTimeError.h"
#include "system/RunTimeSid.h"

namespace RunTime {
namespace {

VHandle processToken(DWORD access) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), access, &token)) throwError(L"Unable to open a process token", GetLastError());
  return VHandle(token);
}

// Reads token information into a buffer that starts at 256 bytes and grows to the size the
// platform reports; the texts name what is being read.
std::vector<BYTE> readToken(HANDLE token, TOKEN_INFORMATION_CLASS type, const wchar_t* failure,
                            const wchar_t* allocationFailure) {
  std::vector<BYTE> buffer(256);
  for (;;) {
    DWORD size = 0;
    if (GetTokenInformation(token, type, buffer.data(), DWORD(buffer.size()), &size)) return buffer;
    const DWORD error = GetLastError();
    // Another try makes sense only if the reported size exceeds the buffer; otherwise the same
    // call would fail forever. If 700 bytes are needed, the first call fails with 256 and the
    // second gets 700.
    if (error != ERROR_INSUFFICIENT_BUFFER || size <= buffer.size()) throwError(failure, error);
    try {
      buffer.resize(size);
    } catch (const std::bad_alloc&) {
      throwError(allocationFailure, ERROR_NOT_ENOUGH_MEMORY, int(size));
    }
  }
}

LUID privilegeValue(const std::wstring& name, const wchar_t* failure) {
  LUID luid;
  if (!LookupPrivilegeValueW(nullptr, name.c_str(), &luid)) throwError(failure, GetLastError(), name);
  return luid;
}

bool sameLuid(const LUID& a, const LUID& b) { return a.LowPart == b.LowPart && a.HighPart == b.HighPart; }

// The groups of `token`, or of the caller's own token when null.
std::vector<BYTE> tokenGroups(HANDLE token) {
  if (token) return tokenInformation(token, TokenGroups);
  const VHandle own = openCallerToken(TOKEN_QUERY | READ_CONTROL);
  return tokenInformation(own.get(), TokenGroups);
}

// The SID pointers inside the groups lead into the bytes of `info` itself, so the result is valid
// only while that vector lives. Moving the vector keeps them valid; a copy would still point into
// the first one.
const TOKEN_GROUPS& groupsIn(const std::vector<BYTE>& info) { return *reinterpret_cast<const TOKEN_GROUPS*>(info.data()); }

}  // namespace

VHandle openCallerToken(DWORD access) {
  HANDLE token = nullptr;
  if (OpenThreadToken(GetCurrentThread(), access, FALSE, &token)) return VHandle(token);
  const DWORD error = GetLastError();
  // Only a thread without a token falls back on the process token. Any other failure is thrown, so
  // that an impersonating thread is not answered with the identity of the process.
  if (error != ERROR_NO_TOKEN) throwError(L"Unable to open a thread token", error);
  return processToken(access);
}

std::vector<BYTE> tokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS type) {
  return readToken(token, type, L"Unable to get token information",
                   L"Unable to allocate memory for token information (%d) bytes");
}

bool hasPrivilege(const std::wstring& name) {
  const LUID luid = privilegeValue(name, L"The privilege (%s) is not found");
  const VHandle token = openCallerToken(TOKEN_QUERY);
  const std::vector<BYTE> info = readToken(token.get(), TokenPrivileges, L"Unable to get token privileges",
                                           L"Unable to allocate memory for token privileges (%d) bytes");
  const TOKEN_PRIVILEGES* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(info.data());
  // The attributes are not looked at, so a privilege that is held but disabled counts too.
  for (DWORD i = 0; i < privileges->PrivilegeCount; ++i)
    if (sameLuid(privileges->Privileges[i].Luid, luid)) return true;
  return false;
}

void enablePrivilege(const std::wstring& name) {
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Luid = privilegeValue(name, L"Unable to find privilege (%s)");
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  const VHandle token = openCallerToken(TOKEN_ADJUST_PRIVILEGES);
  // A privilege the token lacks is reported only through the last error.
  SetLastError(ERROR_SUCCESS);
  // The call returns success even when the token lacks the privilege and sets
  // ERROR_NOT_ALL_ASSIGNED, so both results are checked. No previous state is requested, which is
  // why TOKEN_ADJUST_PRIVILEGES is enough access.
  if (!AdjustTokenPrivileges(token.get(), FALSE, &privileges, 0, nullptr, nullptr) || GetLastError() != ERROR_SUCCESS)
    throwError(L"Unable to adjust privilege (%s)", GetLastError(), name);
}

int groupClass(const TOKEN_GROUPS& groups) {
  const Sid administrators = Sid::administrators(), users = Sid::users(), guests = Sid::guests();
  bool admin = false, user = false, guest = false;
  for (DWORD i = 0; i < groups.GroupCount; ++i) {
    // A group kept for denial only grants the child nothing on the desktop.
    if (groups.Groups[i].Attributes & SE_GROUP_USE_FOR_DENY_ONLY) continue;
    admin = admin || EqualSid(groups.Groups[i].Sid, administrators);
    user = user || EqualSid(groups.Groups[i].Sid, users);
    guest = guest || EqualSid(groups.Groups[i].Sid, guests);
  }
  if (admin) return 0;
  if (user) return 1;
  return guest ? 2 : 1;
}

bool holdsAdministrators(const TOKEN_GROUPS& groups) {
  const Sid administrators = Sid::administrators();
  // A filtered token of an administrator still lists the group, but marked for denial only; such
  // an entry grants nothing and is passed over.
  for (DWORD i = 0; i < groups.GroupCount; ++i)
    if (EqualSid(groups.Groups[i].Sid, administrators) && !(groups.Groups[i].Attributes & SE_GROUP_USE_FOR_DENY_ONLY))
      return true;
  return false;
}

// The temporary byte vector lives until the end of the full expression, so the reference stays
// valid during the call.
int tokenGroupClass(HANDLE token) { return groupClass(groupsIn(tokenGroups(token))); }

bool isAdministratorToken(HANDLE token) { return holdsAdministrators(groupsIn(tokenGroups(token))); }

}  // namespace RunTime
