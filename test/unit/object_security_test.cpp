// DACLs and owners of named objects. Wine keeps no file DACLs (it maps them to Unix modes
// and ignores what is written), so the writing paths are shown on registry keys, whose
// DACLs and owners it keeps and checks.
#include <windows.h>
#include <aclapi.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fs/RunTimePath.h"
#include "runtime/RunTimeError.h"
#include "support/Scratch.h"
#include "support/Failures.h"
#include "support/SecurityTestSupport.h"
#include "system/AccessList.h"
#include "system/ObjectSecurity.h"

namespace {

using RunTime::AccessList;
using RunTime::Ace;
using RunTime::Sid;
using Lines = std::vector<std::wstring>;

// Puts registry keys and files into a known security state, runs the ObjectSecurity functions on
// them, and compares what Windows then reports. setOwner and setDacl prepare the state directly
// through the Windows API, so the setup does not lean on the functions under test. securityOf
// reads an object back as text, and line() builds the expected text of one entry. Empty fields
// here mean that the read failed, while "none" means that the object has no DACL or owner.
struct Security {
  Lines dacl;
  std::wstring owner;
};

Security securityOf(const std::wstring& name, SE_OBJECT_TYPE type) {
  PACL dacl = nullptr;
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  Security security;
  if (GetNamedSecurityInfoW(name.c_str(), type, DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION, &owner,
                            nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
    return security;
  // Both pointers lead into the descriptor, so they are turned into strings before it is freed.
  security.dacl = dacl ? describe(dacl) : Lines{L"none"};
  security.owner = owner ? Sid(owner).toString() : L"none";
  LocalFree(descriptor);
  return security;
}

// Returns the error code instead of asserting, so each caller decides what counts as success. The
// cast is needed because the API declares the name as a non-const string.
DWORD setOwner(const std::wstring& name, SE_OBJECT_TYPE type, const Sid& owner) {
  return SetNamedSecurityInfoW(const_cast<LPWSTR>(name.c_str()), type, OWNER_SECURITY_INFORMATION, owner.get(),
                               nullptr, nullptr, nullptr);
}

DWORD setDacl(const std::wstring& name, SE_OBJECT_TYPE type, const AccessList& list) {
  return SetNamedSecurityInfoW(const_cast<LPWSTR>(name.c_str()), type, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                               list.get(), nullptr);
}

// Has to match the format of describe(): type, flags in hex, mask in eight hex digits, SID. A
// denied GENERIC_WRITE for Users becomes "1/0/40000000/S-1-5-32-545".
std::wstring line(BYTE type, BYTE flags, DWORD mask, const Sid& sid) {
  return formatString(L"%d/%x/%08x/", int(type), int(flags), unsigned(mask)) + sid.toString();
}

// A registry key of the test's own, named as the security functions name keys.
class ScratchSecuredKey {
 public:
  ScratchSecuredKey() {
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, scratch_.subKey().c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (key) RegCloseKey(key);
    // The security functions expect the root to be called MACHINE, where the registry functions
    // take HKEY_LOCAL_MACHINE.
    name_ = L"MACHINE\\" + scratch_.subKey();
  }
  // Open again, so that the scratch key can be removed.
  ~ScratchSecuredKey() {
    // Ownership comes first: a test may have left a DACL that denies WRITE_DAC, and an owner may
    // rewrite the DACL in spite of that. Both calls run before the scratch_ member is destroyed.
    setOwner(name_, SE_REGISTRY_KEY, Sid::tokenOwner());
    setDacl(name_, SE_REGISTRY_KEY, AccessList::everyoneFull());
  }
  const std::wstring& name() const { return name_; }

 private:
  ScratchKey scratch_;
  std::wstring name_;
};

TEST(ObjectSecurity, FileDaclIsReadByTheInsertionRule) {
  ScratchFolder folder;
  const std::wstring file = L"\\\\?\\" + (folder / L"f.txt");
  CloseHandle(CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
  const Lines raw = securityOf(file, SE_FILE_OBJECT).dacl;
  // If the read failed, the list would be empty, and its reversal would prove nothing.
  ASSERT_FALSE(raw.empty());
  const AccessList dacl = RunTime::getObjectDacl(file, SE_FILE_OBJECT);
  // Wine shows explicit allowed entries only (from the Unix mode): read in, they reverse.
  EXPECT_EQ(describe(dacl.get()), Lines(raw.rbegin(), raw.rend()));
  EXPECT_GE(dacl.find(Sid::tokenUser()), 0) << "the file's Unix owner shows as the token user";
}

TEST(ObjectSecurity, MissingFilesAreNamedInDisplayForm) {
  ScratchFolder folder;
  // The parent folder is missing as well, so Windows reports error 3, path not found, and not 2,
  // file not found.
  const std::wstring missing = L"\\\\?\\" + (folder / L"missing\\x.txt");
  const std::string shown = cstr(RunTime::displayPath(missing), CP_ACP);
  struct Case {
    const char* text;
    std::function<void()> action;
  } cases[] = {
      {"Unable to get the object (%s) security info: (3) ", [&] { RunTime::getObjectDacl(missing, SE_FILE_OBJECT); }},
      {"Unable to set the object (%s) security info: (3) ",
       [&] { RunTime::setObjectDacl(missing, SE_FILE_OBJECT, AccessList::everyoneFull()); }},
      {"Unable to set the object (%s) owner: (3) ", [&] { RunTime::takeOwnership(missing, SE_FILE_OBJECT); }},
      {"Unable to set the object (%s) owner: (3) ", [&] { RunTime::grantAccess(missing, SE_FILE_OBJECT, 0x00010100); }},
  };
  // Only the beginning is compared, since the system's own message follows the code. grantAccess
  // fails with the owner text, which shows that it takes ownership before it touches the DACL.
  for (const Case& c : cases) {
    std::string expected = c.text;
    expected.replace(expected.find("%s"), 2, shown);
    const std::string failure = failureText(c.action);
    EXPECT_EQ(failure.rfind(expected, 0), 0u) << failure;
  }
  EXPECT_THROW(RunTime::getObjectDacl(missing, SE_FILE_OBJECT), RunTime::PathNotFoundException);
}

TEST(ObjectSecurity, SetObjectDaclWritesTheListWithoutOrphans) {
  ScratchSecuredKey key;
  // This SID belongs to no account. Its denied and its allowed entry must both be dropped, which
  // leaves Everyone's entry alone.
  const AccessList list = listOf({Ace(ACCESS_DENIED_ACE_TYPE, 0, KEY_SET_VALUE, sidOf(L"S-1-5-21-1-2-3-4242")),
                                  Ace(ACCESS_ALLOWED_ACE_TYPE, 0, KEY_READ, sidOf(L"S-1-5-21-1-2-3-4242")),
                                  Ace(ACCESS_ALLOWED_ACE_TYPE, 0, KEY_ALL_ACCESS, Sid::everyone())});
  RunTime::setObjectDacl(key.name(), SE_REGISTRY_KEY, list);
  EXPECT_EQ(securityOf(key.name(), SE_REGISTRY_KEY).dacl, Lines{line(0, 0, KEY_ALL_ACCESS, Sid::everyone())});
}

TEST(ObjectSecurity, AnAbsentDaclReadsAsEveryoneFull) {
  ScratchSecuredKey key;
  // A null pointer together with the DACL flag removes the DACL, and Windows then lets everyone
  // in. An empty DACL would be the opposite and grant nothing.
  ASSERT_EQ(SetNamedSecurityInfoW(const_cast<LPWSTR>(key.name().c_str()), SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, nullptr, nullptr),
            DWORD(ERROR_SUCCESS));
  ASSERT_EQ(securityOf(key.name(), SE_REGISTRY_KEY).dacl, Lines{L"none"});
  EXPECT_EQ(describe(RunTime::getObjectDacl(key.name(), SE_REGISTRY_KEY).get()),
            describe(AccessList::everyoneFull().get()));
}

TEST(ObjectSecurity, TakeOwnershipMakesTheTokenOwnerTheOwner) {
  ScratchSecuredKey key;
  // Another owner is set first; otherwise the token owner might already own the key and the call
  // would show nothing.
  ASSERT_EQ(setOwner(key.name(), SE_REGISTRY_KEY, Sid::guests()), DWORD(ERROR_SUCCESS));
  ASSERT_EQ(securityOf(key.name(), SE_REGISTRY_KEY).owner, L"S-1-5-32-546");
  RunTime::takeOwnership(key.name(), SE_REGISTRY_KEY);
  EXPECT_EQ(securityOf(key.name(), SE_REGISTRY_KEY).owner, Sid::tokenOwner().toString());
}

TEST(ObjectSecurity, ARefusedDaclWriteTakesOwnershipAndSucceeds) {
  ScratchSecuredKey key;
  // Owned by a group the caller is not in, and WRITE_DAC denied to everyone.
  ASSERT_EQ(setOwner(key.name(), SE_REGISTRY_KEY, Sid::guests()), DWORD(ERROR_SUCCESS));
  // Both halves are needed: the denied entry blocks WRITE_DAC, and the foreign owner keeps the
  // caller from having that right through ownership.
  const AccessList refusing = listOf({Ace(ACCESS_DENIED_ACE_TYPE, 0, WRITE_DAC, Sid::everyone()),
                                      Ace(ACCESS_ALLOWED_ACE_TYPE, 0, KEY_ALL_ACCESS, Sid::everyone())});
  // The first write still passes under the key's old DACL. The same write again is judged by the
  // list just stored, and is refused.
  ASSERT_EQ(setDacl(key.name(), SE_REGISTRY_KEY, refusing), DWORD(ERROR_SUCCESS));
  ASSERT_EQ(setDacl(key.name(), SE_REGISTRY_KEY, refusing), DWORD(ERROR_ACCESS_DENIED)) << "the refusal is real";
  const AccessList wanted = listOf({Ace(ACCESS_ALLOWED_ACE_TYPE, 0, KEY_READ, Sid::users()),
                                    Ace(ACCESS_ALLOWED_ACE_TYPE, 0, KEY_ALL_ACCESS, Sid::everyone())});
  RunTime::setObjectDacl(key.name(), SE_REGISTRY_KEY, wanted);
  const Security after = securityOf(key.name(), SE_REGISTRY_KEY);
  // The changed owner shows that the write succeeded by way of taking ownership.
  EXPECT_EQ(after.owner, Sid::tokenOwner().toString());
  EXPECT_EQ(after.dacl, describe(wanted.get()));
}

TEST(ObjectSecurity, GrantedAccessReplacesTheCallersAllowedEntries) {
  const Sid owner = Sid::tokenOwner(), system = Sid::localSystem();
  const DWORD mask = 0x00010100;
  // Everyone and Users are groups of the caller's token; Guests is not.
  const AccessList dacl = listOf({
      Ace(ACCESS_ALLOWED_ACE_TYPE, 0, GENERIC_READ, Sid::everyone()),
      Ace(ACCESS_ALLOWED_ACE_TYPE, INHERITED_ACE, 0x001F01FF, Sid::users()),
      Ace(ACCESS_DENIED_ACE_TYPE, 0, GENERIC_WRITE, Sid::users()),
      Ace(ACCESS_ALLOWED_ACE_TYPE, 0, GENERIC_READ, Sid::guests()),
      Ace(ACCESS_ALLOWED_ACE_TYPE, 0, GENERIC_ALL, system),
      Ace(ACCESS_ALLOWED_ACE_TYPE, 0, GENERIC_ALL, Sid::tokenUser()),
  });
  // Everyone, Users and the token user lose their allowed entries, the inherited one included, and
  // SYSTEM's GENERIC_ALL gives way to the new mask. The denied entry and Guests stay. For files
  // the generic rights are mapped: GENERIC_WRITE becomes 0x00120116 and GENERIC_READ 0x00120089.
  // The two added entries have flags 3, object inherit (1) plus container inherit (2).
  EXPECT_EQ(describe(RunTime::grantedAccess(dacl, SE_FILE_OBJECT, mask).get()),
            (Lines{line(1, 0, 0x00120116, Sid::users()), line(0, 0, 0x00120089, Sid::guests()), line(0, 3, mask, system),
                   line(0, 3, mask, owner)}));
  // Other objects keep their generic rights.
  EXPECT_EQ(describe(RunTime::grantedAccess(dacl, SE_REGISTRY_KEY, mask).get()),
            (Lines{line(1, 0, GENERIC_WRITE, Sid::users()), line(0, 0, GENERIC_READ, Sid::guests()),
                   line(0, 3, mask, system), line(0, 3, mask, owner)}));
}

TEST(ObjectSecurity, GrantAccessWritesTheGrantedList) {
  ScratchSecuredKey key;
  ASSERT_EQ(setOwner(key.name(), SE_REGISTRY_KEY, Sid::guests()), DWORD(ERROR_SUCCESS));
  const AccessList dacl = listOf({Ace(ACCESS_DENIED_ACE_TYPE, 0, KEY_SET_VALUE, Sid::everyone()),
                                  Ace(ACCESS_ALLOWED_ACE_TYPE, 0, KEY_ALL_ACCESS, Sid::everyone()),
                                  Ace(ACCESS_ALLOWED_ACE_TYPE, 0, KEY_READ, Sid::guests())});
  ASSERT_EQ(setDacl(key.name(), SE_REGISTRY_KEY, dacl), DWORD(ERROR_SUCCESS));
  RunTime::grantAccess(key.name(), SE_REGISTRY_KEY, KEY_ALL_ACCESS);
  const Security after = securityOf(key.name(), SE_REGISTRY_KEY);
  EXPECT_EQ(after.owner, Sid::tokenOwner().toString());
  // Everyone's allowed entry goes because the caller belongs to that group, but the denied one is
  // kept and stands first. KEY_SET_VALUE thus stays denied in spite of the full access granted
  // below it.
  EXPECT_EQ(after.dacl, (Lines{line(1, 0, KEY_SET_VALUE, Sid::everyone()), line(0, 0, KEY_READ, Sid::guests()),
                               line(0, 3, KEY_ALL_ACCESS, Sid::localSystem()),
                               line(0, 3, KEY_ALL_ACCESS, Sid::tokenOwner())}));
}

TEST(ObjectSecurity, GrantAccessOnAFileRunsThroughUnderWine) {
  ScratchFolder folder;
  const std::wstring file = L"\\\\?\\" + (folder / L"f.txt");
  CloseHandle(CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
  // With file DACLs not kept here, there is no result to compare; the test shows only that each
  // step returns without an error and that the file can still be deleted.
  EXPECT_NO_THROW(RunTime::grantAccess(file, SE_FILE_OBJECT, 0x00010100));
  EXPECT_TRUE(DeleteFileW(file.c_str()));
}

}  // namespace
