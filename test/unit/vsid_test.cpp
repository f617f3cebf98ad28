// Well-known SIDs of the vexception family, the administrators group's local account name,
// and security descriptors built from access entries.
#include <windows.h>
#include <sddl.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "runtime/vexception.h"
#include "system/SecurityDescriptor.h"
#include "system/VSID.h"

namespace {

// Checks the well-known SIDs, the account lookup behind them, and the descriptor built from access
// entries. SIDs are compared as text through sidText, which gives "none" for a null or
// unconvertible SID, so a bad one shows as a mismatch. The descriptor is read back with the
// Windows calls, so the tests see what the system would see.
std::wstring sidText(PSID sid) {
  wchar_t* text = nullptr;
  if (!sid || !ConvertSidToStringSidW(sid, &text)) return L"none";
  const std::wstring result = text;
  LocalFree(text);
  return result;
}

TEST(VSID, wellKnownGroups) {
  EXPECT_EQ(sidText(VSID::everyone()), L"S-1-1-0");
  EXPECT_EQ(sidText(VSID::system()), L"S-1-5-18");
  EXPECT_EQ(sidText(VSID::admins()), L"S-1-5-32-544");
}

TEST(SecurityDescriptor, holdsTheEntriesAndTheOwnerAndGroupGiven) {
  const VSID admins = VSID::admins(), system = VSID::system(), everyone = VSID::everyone();
  // Declared outside the block so that it outlives `owner` and `group`.
  std::unique_ptr<SecurityDescriptor> descriptor;
  {
    // The descriptor keeps copies: the owner and group given may go away.
    const VSID owner = VSID::admins(), group = VSID::system();
    descriptor = std::make_unique<SecurityDescriptor>(
        std::vector<AccessEntry>{{admins, GENERIC_ALL}, {system, GENERIC_ALL}, {everyone, 0x001300E7, 2}}, owner.get(),
        group.get());
  }
  // The pointer received will lie inside the descriptor, so it is not freed and is valid only as
  // long as the descriptor.
  BOOL present = FALSE, defaulted = TRUE;
  PACL dacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor->get(), &present, &dacl, &defaulted));
  ASSERT_TRUE(present && dacl);
  ASSERT_EQ(dacl->AceCount, 3);
  std::vector<std::wstring> entries;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    GetAce(dacl, i, reinterpret_cast<void**>(&ace));
    // An entry reads flags/mask/SID. Where no flags are given, 3 is expected, inheritance by files
    // and folders; the explicit 2 means folders only. The mask 0x001300E7 appears as 1245415.
    entries.push_back(std::to_wstring(ace->Header.AceFlags) + L"/" + std::to_wstring(ace->Mask) + L"/" +
                      sidText(&ace->SidStart));
  }
  EXPECT_EQ(entries, (std::vector<std::wstring>{L"3/268435456/S-1-5-32-544", L"3/268435456/S-1-5-18",
                                                L"2/1245415/S-1-1-0"}));
  PSID owner = nullptr, group = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorOwner(descriptor->get(), &owner, &defaulted));
  ASSERT_TRUE(GetSecurityDescriptorGroup(descriptor->get(), &group, &defaulted));
  EXPECT_EQ(sidText(owner), L"S-1-5-32-544");
  EXPECT_EQ(sidText(group), L"S-1-5-18");
  const SECURITY_ATTRIBUTES attributes = descriptor->attributes();
  // Three 4-byte members make 12, which holds for a 32-bit build only.
  EXPECT_EQ(attributes.nLength, 12u);
  EXPECT_EQ(attributes.lpSecurityDescriptor, descriptor->get());
  EXPECT_FALSE(attributes.bInheritHandle);

  const SecurityDescriptor plain({{everyone, GENERIC_READ, 0, false}});
  ASSERT_TRUE(GetSecurityDescriptorOwner(plain.get(), &owner, &defaulted));
  // `owner` still held the previous descriptor's SID, so null here shows that the call reported no
  // owner.
  EXPECT_EQ(owner, nullptr);
}

TEST(VSID, adminsIsTheBuiltinAdministratorsGroup) {
  const VSID admins = VSID::admins();
  wchar_t* text = nullptr;
  ASSERT_TRUE(ConvertSidToStringSidW(admins.get(), &text));
  const std::wstring sid = text;
  LocalFree(text);
  EXPECT_EQ(sid, L"S-1-5-32-544");
  std::wstring domain = L"unchanged";
  // Windows translates this group's name, so the expected text needs an English system.
  EXPECT_EQ(VSID::findAccount(admins, &domain), L"Administrators");
  EXPECT_EQ(domain, L"BUILTIN");
  EXPECT_EQ(VSID::findAccount(VSID::admins()), L"Administrators");
}

TEST(VSID, unmappedSidRaises) {
  PSID unknown = nullptr;
  ASSERT_TRUE(ConvertStringSidToSidW(L"S-1-5-21-1-2-3-4242", &unknown));
  try {
    VSID::findAccount(unknown);
    // ADD_FAILURE lets the function go on to LocalFree, where FAIL would return at once.
    ADD_FAILURE() << "no exception";
  } catch (const vosexception& e) {
    EXPECT_EQ(e.errorCode(), DWORD(ERROR_NONE_MAPPED));
    EXPECT_EQ(e.trace().at(0).function, "VSID::findAccount");
  }
  LocalFree(unknown);
}

}  // namespace
