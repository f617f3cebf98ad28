// The administrators group's SID and its local account name.
#include <windows.h>
#include <sddl.h>
#include <gtest/gtest.h>

#include <string>

#include "runtime/vexception.h"
#include "system/VSID.h"

namespace {

TEST(VSID, adminsIsTheBuiltinAdministratorsGroup) {
  const VSID admins = VSID::admins();
  wchar_t* text = nullptr;
  ASSERT_TRUE(ConvertSidToStringSidW(admins.get(), &text));
  const std::wstring sid = text;
  LocalFree(text);
  EXPECT_EQ(sid, L"S-1-5-32-544");
  std::wstring domain = L"unchanged";
  EXPECT_EQ(VSID::findAccount(admins, &domain), L"Administrators");
  EXPECT_EQ(domain, L"BUILTIN");
  EXPECT_EQ(VSID::findAccount(VSID::admins()), L"Administrators");
}

TEST(VSID, unmappedSidRaises) {
  PSID unknown = nullptr;
  ASSERT_TRUE(ConvertStringSidToSidW(L"S-1-5-21-1-2-3-4242", &unknown));
  try {
    VSID::findAccount(unknown);
    ADD_FAILURE() << "no exception";
  } catch (const vosexception& e) {
    EXPECT_EQ(e.errorCode(), DWORD(ERROR_NONE_MAPPED));
    EXPECT_EQ(e.trace().at(0).function, "VSID::findAccount");
  }
  LocalFree(unknown);
}

}  // namespace
