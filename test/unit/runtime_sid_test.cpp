// RunTime SIDs: the well-known ones, their string forms and account names, and the SIDs of
// the caller's token.
#include <windows.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/RunTimeError.h"
#include "support/SecurityTestSupport.h"
#include "system/RunTimeSid.h"
#include "system/Token.h"

namespace {

using RunTime::Sid;

TEST(RunTimeSid, WellKnownSidsAndTheirAccounts) {
  struct Case {
    Sid sid;
    const wchar_t* text;
    const wchar_t* name;
    const wchar_t* domain;
    SID_NAME_USE type;
  } cases[] = {
      {Sid::localSystem(), L"S-1-5-18", L"SYSTEM", L"NT AUTHORITY", SidTypeWellKnownGroup},
      {Sid::administrators(), L"S-1-5-32-544", L"Administrators", L"BUILTIN", SidTypeAlias},
      {Sid::users(), L"S-1-5-32-545", L"Users", L"BUILTIN", SidTypeAlias},
      {Sid::guests(), L"S-1-5-32-546", L"Guests", L"BUILTIN", SidTypeAlias},
      {Sid::everyone(), L"S-1-1-0", L"Everyone", L"", SidTypeWellKnownGroup},
  };
  // The names are the English ones, so the table holds on a system that reports its built-in
  // accounts in English. Everyone is the one entry with an empty domain.
  for (const Case& c : cases) {
    EXPECT_EQ(c.sid.toString(), c.text);
    EXPECT_EQ(c.sid.accountName(), c.name) << c.text;
    EXPECT_EQ(c.sid.domainName(), c.domain) << c.text;
    EXPECT_EQ(c.sid.accountType(), c.type) << c.text;
    // The object converts to a PSID, so the system's own functions can check the length and the
    // structure it holds.
    EXPECT_EQ(c.sid.length(), GetLengthSid(c.sid));
    EXPECT_TRUE(IsValidSid(c.sid));
  }
}

TEST(RunTimeSid, BuiltFromAnAuthorityAndUpToEightSubAuthorities) {
  const SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  // The 5 after "S-1-" is the NT authority; the eight numbers that follow are the sub-authorities
  // in the order given.
  EXPECT_EQ(Sid(nt, {21, 1, 2, 3, 4, 5, 6, 7}).toString(), L"S-1-5-21-1-2-3-4-5-6-7");
  // A SID without sub-authorities is accepted and its text ends after the authority.
  EXPECT_EQ(Sid(nt, {}).toString(), L"S-1-5");
  try {
    // Nine is one more than the system call can take, and it must fail with 87,
    // ERROR_INVALID_PARAMETER, instead of dropping the last number.
    Sid(nt, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    // rfind with position 0 can match only at the start, so this tests a prefix. The system's own
    // error text follows the code and is left out of the comparison.
    EXPECT_EQ(std::string(e.what()).rfind("Unable to allocate and initialize sid: (87) ", 0), 0u) << e.what();
  }
}

TEST(RunTimeSid, CopiesCompareByTheirBytes) {
  const Sid admins = Sid::administrators();
  // Built from the raw pointer, so equality has to come from the contents and not from the two
  // objects sharing an address.
  const Sid copy(admins.get());
  EXPECT_TRUE(copy == admins);
  EXPECT_TRUE(copy != Sid::users());
  // The same SID reached by parsing its text must also compare equal.
  EXPECT_EQ(sidOf(L"S-1-5-32-544"), admins);
}

TEST(RunTimeSid, AnUnmappedSidRaisesNoneMapped) {
  // Well formed, but no account is expected to have it. The conversion to text needs no account
  // and works; the lookups of name and domain are what fail.
  const Sid orphan = sidOf(L"S-1-5-21-1-2-3-4242");
  EXPECT_EQ(orphan.toString(), L"S-1-5-21-1-2-3-4242");
  try {
    orphan.accountName();
    ADD_FAILURE() << "no exception";
  } catch (const RunTime::NoneMappedException& e) {
    // 1332 is ERROR_NONE_MAPPED, which has its own exception class so that callers can tell an
    // orphaned SID from other lookup failures.
    EXPECT_EQ(std::string(e.what()).rfind("Unable to lookup name for SID: (1332) ", 0), 0u) << e.what();
  }
  EXPECT_THROW(orphan.domainName(), RunTime::NoneMappedException);
}

// The raw SID of a token's information, read here without the library.
std::wstring rawTokenSid(HANDLE token, TOKEN_INFORMATION_CLASS type) {
  // A SID takes at most 68 bytes, so the structure and the SID behind it fit easily. The pointer
  // taken below leads into this buffer, which is why the text is made before the function returns.
  BYTE buffer[512];
  DWORD size = 0;
  // This text equals no SID, so a failed read shows up as a mismatch in the caller.
  if (!GetTokenInformation(token, type, buffer, sizeof(buffer), &size)) return L"unreadable";
  // The function serves TokenUser and TokenOwner; another class would be read with the wrong
  // structure.
  PSID sid = type == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid
                               : reinterpret_cast<TOKEN_OWNER*>(buffer)->Owner;
  return Sid(sid).toString();
}

// The caller owns the handle and wraps it in a VHandle. It is null if the token could not be
// opened.
HANDLE processToken(DWORD access) {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), access, &token);
  return token;
}

TEST(RunTimeSid, TokenSidsOfTheProcess) {
  const VHandle token(processToken(TOKEN_QUERY));
  EXPECT_EQ(Sid::tokenUser().toString(), rawTokenSid(token.get(), TokenUser));
  EXPECT_EQ(Sid::tokenOwner().toString(), rawTokenSid(token.get(), TokenOwner));
  // Passing the process explicitly must give the same user as the call without an argument.
  EXPECT_EQ(Sid::tokenUser(GetCurrentProcess()), Sid::tokenUser());
}

TEST(RunTimeSid, TokenSidsAreReadFromTheThreadTokenWhenThereIsOne) {
  // TOKEN_DUPLICATE is the right that DuplicateTokenEx needs on its source.
  const VHandle primary(processToken(TOKEN_DUPLICATE | TOKEN_QUERY));
  // An impersonation token that nobody may open: reading it must fail.
  SECURITY_DESCRIPTOR closed;
  InitializeSecurityDescriptor(&closed, SECURITY_DESCRIPTOR_REVISION);
  // Room for the header alone, so the list has no entries. A present but empty DACL denies access
  // to everybody, whereas a null DACL would grant it.
  BYTE emptyAcl[sizeof(ACL)];
  InitializeAcl(reinterpret_cast<PACL>(emptyAcl), sizeof(emptyAcl), ACL_REVISION);
  SetSecurityDescriptorDacl(&closed, TRUE, reinterpret_cast<PACL>(emptyAcl), FALSE);
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), &closed, FALSE};
  HANDLE duplicate = nullptr;
  // The descriptor does not restrict the handle returned here; it is checked when the token is
  // opened again, which is what the library has to do.
  ASSERT_TRUE(DuplicateTokenEx(primary.get(), TOKEN_ALL_ACCESS, &attributes, SecurityImpersonation, TokenImpersonation,
                               &duplicate));
  const VHandle impersonation(duplicate);
  // Declared after the handle's owner, so it is destroyed first and the token is still open at
  // that moment.
  const Impersonation scope(duplicate);
  ASSERT_TRUE(scope.active());
  try {
    // Access denied must be reported. Falling back to the process token would give the SID of the
    // wrong identity while the thread impersonates.
    Sid::tokenOwner();
    ADD_FAILURE() << "no exception";
  } catch (const RunTime::AccessDeniedException& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Unable to open a thread token: (5) ", 0), 0u) << e.what();
  }
}

TEST(RunTimeSid, TokenUserOfABadProcessHandleRaises) {
  try {
    Sid::tokenUser(HANDLE(nullptr));
    ADD_FAILURE() << "no exception";
  } catch (const RunTime::InvalidHandleException& e) {
    // 6 is ERROR_INVALID_HANDLE. The prefix names the process token, which shows that the failure
    // comes from another step than in the test above.
    EXPECT_EQ(std::string(e.what()).rfind("Unable to open process token: (6) ", 0), 0u) << e.what();
  }
}

}  // namespace
