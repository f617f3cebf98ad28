// Token queries: the group class, the administrator test, and privileges, on the process
// token, on tokens built here and on group lists in memory.
#include <windows.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/RunTimeError.h"
#include "runtime/Sync.h"
#include "support/Failures.h"
#include "support/SecurityTestSupport.h"
#include "system/AccessList.h"
#include "system/Token.h"

namespace {

using RunTime::Sid;

// Checks the RunTime token queries at three levels: group lists laid out in memory, the process
// token, and tokens derived from it. The derived tokens come from impersonationToken, which strips
// rights from a copy of the process token, so a test can lack a right without the process losing
// it. An Impersonation scope puts such a token on the thread, and the calls that take no token are
// then expected to answer for it. State is shared through the process token: a privilege enabled
// there shows up in each token derived later.
HANDLE processToken(DWORD access) {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), access, &token);
  return token;
}

// An impersonation token of this process's identity; Administrators only for denial when
// `denyAdministrators`, without the privileges named.
VHandle impersonationToken(bool denyAdministrators, const std::vector<std::wstring>& removedPrivileges = {}) {
  // Both later steps start from this handle's rights: restricting needs duplicate access, and the
  // tests go on to query, adjust and impersonate the result.
  const VHandle primary(processToken(TOKEN_ALL_ACCESS));
  const Sid admins = Sid::administrators();
  // Holds only a pointer into `admins`, so that Sid has to live until CreateRestrictedToken has
  // returned.
  SID_AND_ATTRIBUTES disabled{admins.get(), 0};
  std::vector<LUID_AND_ATTRIBUTES> removed;
  for (const std::wstring& name : removedPrivileges) {
    LUID_AND_ATTRIBUTES privilege{};
    LookupPrivilegeValueW(nullptr, name.c_str(), &privilege.Luid);
    removed.push_back(privilege);
  }
  HANDLE restricted = nullptr;
  // The count decides whether the entry is used: with 0 the group stays as it is, with 1 it
  // remains in the token but can only match denying entries.
  if (!CreateRestrictedToken(primary.get(), 0, denyAdministrators ? 1 : 0, &disabled, DWORD(removed.size()),
                             removed.data(), 0, nullptr, &restricted))
    return VHandle();
  const VHandle restrictedOwner(restricted);
  HANDLE impersonation = nullptr;
  // Restricting a primary token gives another primary token, which a thread cannot impersonate,
  // hence this second copy. On failure the caller gets an empty handle, which the tests catch with
  // valid().
  if (!DuplicateTokenEx(restricted, TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, TokenImpersonation,
                        &impersonation))
    return VHandle();
  return VHandle(impersonation);
}

// False means either disabled or not held at all, so a false result alone does not show that the
// privilege is present.
bool privilegeEnabled(HANDLE token, const wchar_t* name) {
  LUID luid;
  LookupPrivilegeValueW(nullptr, name, &luid);
  // The buffer starts zeroed, so if the query fails the count reads 0 and the result is false. At
  // 12 bytes an entry after the 4-byte count, there is room for 341 privileges.
  std::vector<BYTE> buffer(4096);
  DWORD size = 0;
  GetTokenInformation(token, TokenPrivileges, buffer.data(), DWORD(buffer.size()), &size);
  const TOKEN_PRIVILEGES* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
  for (DWORD i = 0; i < privileges->PrivilegeCount; ++i)
    if (privileges->Privileges[i].Luid.LowPart == luid.LowPart && privileges->Privileges[i].Luid.HighPart == luid.HighPart)
      return (privileges->Privileges[i].Attributes & SE_PRIVILEGE_ENABLED) != 0;
  return false;
}

// Searching backwards from position 0 can only match at the very start, so a prefix found further
// on does not count.
bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

TEST(Token, GroupClassAndAdministratorTestOfGroupLists) {
  const Sid admins = Sid::administrators(), users = Sid::users(), guests = Sid::guests(), everyone = Sid::everyone();
  const DWORD deny = SE_GROUP_USE_FOR_DENY_ONLY, on = SE_GROUP_ENABLED | SE_GROUP_MANDATORY;
  struct Case {
    const char* name;
    std::vector<SID_AND_ATTRIBUTES> groups;
    int cls;
    bool admin;
  } cases[] = {
      {"users and guests", {{users.get(), on}, {guests.get(), on}}, 1, false},
      {"guests only", {{everyone.get(), on}, {guests.get(), on}}, 2, false},
      {"none of the three", {{everyone.get(), on}}, 1, false},
      {"no groups", {}, 1, false},
      {"administrators among others", {{guests.get(), on}, {users.get(), on}, {admins.get(), on}}, 0, true},
      {"administrators for denial only", {{users.get(), on}, {admins.get(), deny | on}}, 1, false},
      {"administrators and users for denial only", {{guests.get(), on}, {users.get(), deny}, {admins.get(), deny}}, 2,
       false},
  };
  for (const Case& c : cases) {
    std::vector<BYTE> buffer(sizeof(TOKEN_GROUPS) + (c.groups.size() + 1) * sizeof(SID_AND_ATTRIBUTES));
    TOKEN_GROUPS* groups = reinterpret_cast<TOKEN_GROUPS*>(buffer.data());
    groups->GroupCount = DWORD(c.groups.size());
    for (size_t i = 0; i < c.groups.size(); ++i) groups->Groups[i] = c.groups[i];
    EXPECT_EQ(RunTime::groupClass(*groups), c.cls) << c.name;
    EXPECT_EQ(RunTime::holdsAdministrators(*groups), c.admin) << c.name;
  }
}

TEST(Token, TheProcessTokenIsAnAdministratorsTokenUnderWine) {
  const VHandle token(processToken(TOKEN_QUERY));
  EXPECT_TRUE(RunTime::isAdministratorToken());
  EXPECT_TRUE(RunTime::isAdministratorToken(token.get()));
  EXPECT_EQ(RunTime::tokenGroupClass(token.get()), 0);
}

TEST(Token, AdministratorsForDenialOnlyIsNoAdministratorToken) {
  const VHandle token = impersonationToken(true);
  ASSERT_TRUE(token.valid());
  EXPECT_FALSE(RunTime::isAdministratorToken(token.get()));
  EXPECT_EQ(RunTime::tokenGroupClass(token.get()), 1) << "a deny-only group is no class of its own";
  // Without a token the caller's own is read: the thread's while it impersonates.
  const Impersonation scope(token.get());
  ASSERT_TRUE(scope.active());
  EXPECT_FALSE(RunTime::isAdministratorToken());
}

TEST(Token, TokenInformationGrowsItsBuffer) {
  // A default DACL of twenty entries takes more than the first 256 bytes.
  const VHandle primary(processToken(TOKEN_ALL_ACCESS));
  // The DACL is set on a duplicate, so the process token keeps its own default DACL for the other
  // tests.
  HANDLE duplicate = nullptr;
  ASSERT_TRUE(DuplicateTokenEx(primary.get(), TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, TokenPrimary, &duplicate));
  const VHandle token(duplicate);
  RunTime::AccessList dacl;
  // Each SID has five subauthorities and takes 8 + 5 * 4 = 28 bytes, its entry 36. Twenty entries
  // and the 8-byte header make 728 bytes.
  for (int i = 0; i < 20; ++i)
    dacl.add(RunTime::Ace(ACCESS_ALLOWED_ACE_TYPE, 0, 1, sidOf(formatString(L"S-1-5-21-7-7-7-%d", i).c_str())));
  TOKEN_DEFAULT_DACL defaultDacl{dacl.get()};
  ASSERT_TRUE(SetTokenInformation(duplicate, TokenDefaultDacl, &defaultDacl, sizeof(defaultDacl)));
  const std::vector<BYTE> info = RunTime::tokenInformation(token.get(), TokenDefaultDacl);
  EXPECT_GT(info.size(), 256u);
  // DefaultDacl points into the same buffer, so `info` must stay alive while the list is
  // described.
  EXPECT_EQ(describe(reinterpret_cast<const TOKEN_DEFAULT_DACL*>(info.data())->DefaultDacl), describe(dacl.get()));
  // A null token makes the query fail with error 6, an invalid handle.
  EXPECT_TRUE(startsWith(failureText([] { RunTime::tokenInformation(nullptr, TokenGroups); }),
                         "Unable to get token information: (6) "));
}

TEST(Token, HasPrivilegeCountsHeldPrivilegesEnabledOrNot) {
  EXPECT_TRUE(RunTime::hasPrivilege(L"SeTakeOwnershipPrivilege"));
  EXPECT_TRUE(RunTime::hasPrivilege(L"SeChangeNotifyPrivilege"));
  EXPECT_EQ(failureText([] { RunTime::hasPrivilege(L"SeNoSuchPrivilege"); }).rfind(
                "The privilege (SeNoSuchPrivilege) is not found: (1313) ", 0),
            0u);
  // Only one privilege is removed, so the pair of checks below shows both that the thread's token
  // is read and that the others survive the restriction.
  const VHandle token = impersonationToken(false, {L"SeBackupPrivilege"});
  ASSERT_TRUE(token.valid());
  const Impersonation scope(token.get());
  EXPECT_FALSE(RunTime::hasPrivilege(L"SeBackupPrivilege"));
  EXPECT_TRUE(RunTime::hasPrivilege(L"SeRestorePrivilege"));
}

TEST(Token, EnablePrivilegeChangesTheThreadTokenWhileImpersonating) {
  const VHandle token = impersonationToken(false);
  ASSERT_TRUE(token.valid());
  const VHandle process(processToken(TOKEN_QUERY));
  // The baseline matters: were the privilege already on, the check after enabling would prove
  // nothing.
  ASSERT_FALSE(privilegeEnabled(token.get(), L"SeBackupPrivilege"));
  {
    const Impersonation scope(token.get());
    RunTime::enablePrivilege(L"SeBackupPrivilege");
  }
  // The handle still refers to the token object the thread used, so the change is visible after
  // the scope has ended.
  EXPECT_TRUE(privilegeEnabled(token.get(), L"SeBackupPrivilege"));
  EXPECT_FALSE(privilegeEnabled(process.get(), L"SeBackupPrivilege"));
}

TEST(Token, EnablePrivilegeChangesTheProcessTokenOtherwise) {
  const VHandle process(processToken(TOKEN_QUERY));
  // This is a different privilege from the SeBackupPrivilege used above, because the test leaves
  // it enabled in the process token and later copies would inherit that.
  ASSERT_FALSE(privilegeEnabled(process.get(), L"SeSystemtimePrivilege"));
  RunTime::enablePrivilege(L"SeSystemtimePrivilege");
  EXPECT_TRUE(privilegeEnabled(process.get(), L"SeSystemtimePrivilege"));
}

TEST(Token, EnablePrivilegeFailures) {
  EXPECT_TRUE(startsWith(failureText([] { RunTime::enablePrivilege(L"SeNoSuchPrivilege"); }),
                         "Unable to find privilege (SeNoSuchPrivilege): (1313) "));
  const VHandle token = impersonationToken(false, {L"SeBackupPrivilege"});
  ASSERT_TRUE(token.valid());
  const Impersonation scope(token.get());
  // AdjustTokenPrivileges reports success even when the token lacks the privilege; only the last
  // error, 1300, tells. An unknown name fails earlier, at the lookup, with 1313.
  EXPECT_TRUE(startsWith(failureText([] { RunTime::enablePrivilege(L"SeBackupPrivilege"); }),
                         "Unable to adjust privilege (SeBackupPrivilege): (1300) "));
}

}  // namespace
