#pragma once
// Token queries and privilege switches of the RunTime family.
#include <windows.h>

#include <string>
#include <vector>

#include "runtime/Sync.h"

namespace RunTime {

// The calling thread's token (opened not as self), or the process token when the thread
// has none, with `access`.
VHandle openCallerToken(DWORD access);
// The token information of `type`, read into a buffer of 256 bytes grown to the reported size.
std::vector<BYTE> tokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS type);
// True when the caller's token holds the privilege, enabled or not.
bool hasPrivilege(const std::wstring& name);
// Enables the privilege in the thread token, or else in the process token; it stays enabled.
void enablePrivilege(const std::wstring& name);
// 0 for a token in Administrators, else 1 in Users, else 2 in Guests, else 1; groups kept
// for denial only do not count.
int tokenGroupClass(HANDLE token);
// True when the groups of `token` (the caller's own when null) hold Administrators for use,
// not only for denial.
bool isAdministratorToken(HANDLE token = nullptr);
// The same two answers for a group list already read.
int groupClass(const TOKEN_GROUPS& groups);
bool holdsAdministrators(const TOKEN_GROUPS& groups);

}  // namespace RunTime
