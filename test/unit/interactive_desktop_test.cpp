// Opening a window station and its desktop to a group, on a station and desktop of the
// test's own: the grants, and the process's window station put back on every way out.
#include <windows.h>
#include <aclapi.h>
#include <gtest/gtest.h>

#include <string>

#include "fs/RunTimePath.h"
#include "process/InteractiveDesktop.h"
#include "runtime/Strings.h"
#include "runtime/vexception.h"
#include "support/ThreadTestSupport.h"
#include "system/RunTimeSid.h"

namespace {

// Calls grantInteractiveDesktop on a window station and desktop that the fixture creates for each
// test, then reads the DACLs back to see what was granted. The function is given the two names,
// while allowedMask inspects the objects through the fixture's own handles. The process's window
// station is shared by the whole test program, so two of the tests compare it before and after the
// calls. Kinds 0, 1 and 2 stand for Administrators, Users and Guests, and 3 is refused.
const DWORD kStationFull = 0x000F037F;
const DWORD kDesktopFull = 0x000F01FF;

// The mask of the first allowed entry of `group` in the object's DACL; 0 when none.
DWORD allowedMask(HANDLE object, const RunTime::Sid& group) {
  // Points into the descriptor's memory, so it is not freed by itself and is invalid after the
  // LocalFree below.
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(object, SE_WINDOW_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                      &descriptor) != ERROR_SUCCESS)
    return 0;
  DWORD mask = 0;
  for (DWORD i = 0; dacl && i < dacl->AceCount && !mask; ++i) {
    void* entry = nullptr;
    GetAce(dacl, i, &entry);
    // The cast comes before the type is known, but only the common header is read until the type
    // check passes. SidStart is the first DWORD of a SID stored inside the entry.
    const ACCESS_ALLOWED_ACE* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    if (allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE &&
        EqualSid(PSID(const_cast<DWORD*>(&allowed->SidStart)), group.get()))
      mask = allowed->Mask;
  }
  LocalFree(descriptor);
  return mask;
}

// A window station of the test's own with one desktop in it.
class StationAndDesktop : public ::testing::Test {
 protected:
  StationAndDesktop()
      : stationName_(L"tevra-test-" + RunTime::newGuidString(true)),
        desktopName_(L"tevra-desk-" + RunTime::newGuidString(true)),
        station_(CreateWindowStationW(stationName_.c_str(), 0, WINSTA_ALL_ACCESS | READ_CONTROL | WRITE_DAC, nullptr)) {
    // CreateDesktopW creates the desktop in the process's current window station, so the new
    // station has to be current during that call.
    const HWINSTA previous = GetProcessWindowStation();
    SetProcessWindowStation(station_);
    desktop_ =
        CreateDesktopW(desktopName_.c_str(), nullptr, nullptr, 0, GENERIC_ALL | READ_CONTROL | WRITE_DAC, nullptr);
    SetProcessWindowStation(previous);
  }
  ~StationAndDesktop() override {
    if (desktop_) CloseDesktop(desktop_);
    if (station_) CloseWindowStation(station_);
  }

  std::wstring stationName_, desktopName_;
  HWINSTA station_;
  HDESK desktop_ = nullptr;
};

TEST_F(StationAndDesktop, EachKindOpensBothToItsGroup) {
  ASSERT_TRUE(station_ && desktop_);
  const HWINSTA processStation = GetProcessWindowStation();
  const RunTime::Sid groups[] = {RunTime::Sid::administrators(), RunTime::Sid::users(), RunTime::Sid::guests()};
  for (int kind = 0; kind < 3; ++kind) {
    // Zero beforehand shows that the entry comes from this call, and that the previous kind's
    // grant did not reach this group too.
    EXPECT_EQ(allowedMask(station_, groups[kind]), 0u) << kind;
    grantInteractiveDesktop(kind, stationName_, desktopName_);
    EXPECT_EQ(allowedMask(station_, groups[kind]), kStationFull) << kind;
    EXPECT_EQ(allowedMask(desktop_, groups[kind]), kDesktopFull) << kind;
    EXPECT_EQ(GetProcessWindowStation(), processStation);
  }
}

TEST_F(StationAndDesktop, AGroupThatHasFullAccessIsOnlyReported) {
  ASSERT_TRUE(station_ && desktop_);
  grantInteractiveDesktop(1, stationName_, desktopName_);
  // Capturing starts after the first grant, so the counts belong to the second call alone.
  LogCapture log;
  grantInteractiveDesktop(1, stationName_, desktopName_);
  EXPECT_EQ(log.count(LogInfo, L"Winstation already has required access for user S-1-5-32-545"), 1u);
  EXPECT_EQ(log.count(LogInfo, L"Desktop already has required access for user S-1-5-32-545"), 1u);
}

TEST_F(StationAndDesktop, FailuresLeaveTheProcessWindowStationAsItWas) {
  ASSERT_TRUE(station_ && desktop_);
  const HWINSTA processStation = GetProcessWindowStation();
  const struct {
    std::wstring station, desktop;
    int kind;
    std::wstring message;
  } cases[] = {
      {L"tevra-absent-" + RunTime::newGuidString(true), desktopName_, 1, L"Unable to open window station: "},
      {stationName_, L"tevra-absent-" + RunTime::newGuidString(true), 1, L"Unable to open desktop: "},
      {stationName_, desktopName_, 3, L"Unknown group kind 3"},
  };
  for (const auto& c : cases) {
    try {
      grantInteractiveDesktop(c.kind, c.station, c.desktop);
      ADD_FAILURE() << "granted";
    } catch (const vexception& e) {
      // A prefix test: the text that follows the colon is left unchecked.
      EXPECT_EQ(e.message().rfind(c.message, 0), 0u) << cstr(e.message(), CP_ACP);
      EXPECT_EQ(e.trace().back().function, "grantInteractiveDesktop");
    }
    EXPECT_EQ(GetProcessWindowStation(), processStation);
  }
  // The desktop failure above used this station with kind 1, Users, so a zero here means no
  // half-finished grant stayed behind.
  EXPECT_EQ(allowedMask(station_, RunTime::Sid::users()), 0u);
}

}  // namespace
