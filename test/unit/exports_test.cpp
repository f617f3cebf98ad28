/*
 * Calls the exported custom actions directly with the session handle of a TestPackage and judges
 * them by what they leave there: the return code, the messages sent and the properties written.
 * The tests first fill the package with the properties or table rows they need, then make the
 * call, then read the package back. The COM checks run the export on a thread of its own, because
 * an apartment belongs to a thread and has to be the same after the call as before it.
 */
#include <windows.h>
#include <objbase.h>
#include <gtest/gtest.h>

#include <thread>

#include "support/TestPackage.h"

extern "C" UINT __stdcall OnStagePostinstall(MSIHANDLE handle);
extern "C" UINT __stdcall PrepareTevraCustomActions(MSIHANDLE handle);
extern "C" UINT __stdcall GetPassword(MSIHANDLE handle);

namespace {

TEST(Exports, StageFailureIsOneErrorEndingWithTheStageFrame) {
  // The package has no Action_OnStagePostinstall property, so loading the list as XML fails and
  // the whole failure must arrive as a single error message.
  TestPackage package;
  EXPECT_EQ(OnStagePostinstall(package.session()), 1603u);
  const auto errors = package.texts(INSTALLMESSAGE_ERROR);
  ASSERT_EQ(errors.size(), 1u);
  const std::wstring tail = L"\n   at Performing post-installation actions (_ExecuteActionScript line 196)";
  EXPECT_EQ(errors[0].substr(errors[0].size() - tail.size()), tail) << errors[0];
  EXPECT_NE(errors[0].find(L" at load xml "), std::wstring::npos);
}

TEST(Exports, EmptyListLogsTheListAndSucceeds) {
  TestPackage package(Properties{{L"Action_OnStagePostinstall", L"<actionslist uilevel=\"5\"/>"}});
  EXPECT_EQ(OnStagePostinstall(package.session()), 0u);
  EXPECT_EQ(package.texts(INSTALLMESSAGE_INFO),
            std::vector<std::wstring>{
                L"Performing post-installation actions: Action_OnStagePostinstall = <actionslist uilevel=\"5\"/>"});
}

TEST(Exports, PrepareStoresEveryStageList) {
  // The single row belongs to the precommit stage, so the other three lists must come out without
  // an action element.
  TestPackage package(Properties{}, CustomActionRows{{L"precommit", L"1", L"Cmd", L"x", L"t", 1, 0}});
  EXPECT_EQ(PrepareTevraCustomActions(package.session()), 0u);
  EXPECT_EQ(package.property(L"AdminGroup"), L"Administrators");
  EXPECT_EQ(package.property(L"SSLRANDOM").find_first_not_of(L"0123456789"), std::wstring::npos);
  for (const wchar_t* name : {L"Action_OnStageNormal", L"Action_OnStagePostinstall", L"Action_OnStagePreinstall"})
    EXPECT_EQ(package.property(name).find(L"<action "), std::wstring::npos) << name;
  EXPECT_NE(package.property(L"Action_OnStagePrecommit").find(L"type=\"Cmd\""), std::wstring::npos);
}

TEST(Exports, PasswordGoesIntoTheNamedPropertyAndIsNeverShown) {
  TestPackage package(Properties{{L"GET_PASSWORD_PROPERTY", L"DB_PASSWORD"}});
  EXPECT_EQ(GetPassword(package.session()), 0u);
  const std::wstring password = package.property(L"DB_PASSWORD");
  EXPECT_EQ(password.size(), 12u);
  for (const InstallerMessage& m : package.messages()) EXPECT_EQ(m.text.find(password), std::wstring::npos);
}

// Returns what the thread's apartment is once the export is done: 1 for the multithreaded one, 2
// for another kind, or the failed HRESULT of the query. DWORD(-1) asks for a thread that never
// initialises COM itself.
HRESULT apartmentAfterExport(DWORD initialise) {
  HRESULT after = E_FAIL;
  std::thread([&] {
    const bool own = initialise != DWORD(-1) && SUCCEEDED(CoInitializeEx(nullptr, initialise));
    {
      // The inner scope destroys the package before the apartment is queried.
      TestPackage package(Properties{{L"Action_OnStagePostinstall", L"<l/>"}});
      EXPECT_EQ(OnStagePostinstall(package.session()), 0u) << "the list needs COM";
    }
    APTTYPE type;
    APTTYPEQUALIFIER qualifier;
    after = CoGetApartmentType(&type, &qualifier);
    if (SUCCEEDED(after)) after = type == APTTYPE_MTA ? 1 : 2;
    // This undoes the thread's own initialisation and has to follow the query, which would
    // otherwise find no apartment.
    if (own) CoUninitialize();
  }).join();
  return after;
}

TEST(Exports, ComIsInitialisedOnlyForTheCallAndOnlyWhenMissing) {
  EXPECT_EQ(apartmentAfterExport(DWORD(-1)), CO_E_NOTINITIALIZED);
  EXPECT_EQ(apartmentAfterExport(COINIT_MULTITHREADED), 1);
  EXPECT_EQ(apartmentAfterExport(COINIT_APARTMENTTHREADED), 2);
}

}  // namespace
