// Full access for a user on a window station and a desktop of the test's own, whose DACLs
// Wine keeps once written.
#include <windows.h>
#include <aclapi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "fs/RunTimePath.h"
#include "runtime/LogManager.h"
#include "runtime/RunTimeError.h"
#include "support/Failures.h"
#include "support/SecurityTestSupport.h"
#include "support/ThreadTestSupport.h"
#include "system/AccessList.h"
#include "system/InteractiveAccess.h"

namespace {

using RunTime::AccessList;
using RunTime::Ace;
using RunTime::Sid;
using Lines = std::vector<std::wstring>;

// Checks the functions that grant a user full access to a window station or a desktop. A test
// creates an object, writes a starting DACL with setDacl, calls the grant function, and reads the
// result back through daclOf as lines of type, flags, mask and SID. Rows from grants() let the
// same checks run on both kinds of object, and log_ shows whether a grant reported that nothing
// was needed. The failure tests instead open second handles that lack the rights to read or to
// write the DACL.
const DWORD kStationFull = 0x000F037F;
// The nine desktop rights (0x1FF) plus the standard rights (0xF0000), among them WRITE_OWNER,
// which a later case takes away.
const DWORD kDesktopFull = 0x000F01FF;

// The DACL of a window object as text; "none" when it has none.
Lines daclOf(HANDLE object) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(object, SE_WINDOW_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                      &descriptor) != ERROR_SUCCESS)
    return {L"unreadable"};
  // The DACL points into the descriptor, so it is turned into text before LocalFree. A null DACL
  // gives "none", which differs from an empty one: that yields no lines.
  Lines lines = dacl ? describe(dacl) : Lines{L"none"};
  LocalFree(descriptor);
  return lines;
}

// Writes `dacl` (none for null) as the object's DACL.
void setDacl(HANDLE object, const ACL* dacl) {
  // Needs a handle with WRITE_DAC. On failure the assertion leaves this helper, not the calling
  // test.
  ASSERT_EQ(SetSecurityInfo(object, SE_WINDOW_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                            const_cast<PACL>(dacl), nullptr),
            DWORD(ERROR_SUCCESS));
}

struct WindowStation {
  // WINSTA_ALL_ACCESS covers just the rights specific to window stations; reading and writing the
  // DACL need READ_CONTROL and WRITE_DAC as well.
  explicit WindowStation(DWORD access = WINSTA_ALL_ACCESS | READ_CONTROL | WRITE_DAC)
      : name(L"tevra-test-" + RunTime::newGuidString(true)),
        handle(CreateWindowStationW(name.c_str(), 0, access, nullptr)) {}
  ~WindowStation() {
    if (handle) CloseWindowStation(handle);
  }
  // A copy would close the station twice.
  WindowStation(const WindowStation&) = delete;
  WindowStation& operator=(const WindowStation&) = delete;
  // Declared before handle, whose initialiser uses the name; swapping the two would read a string
  // not yet built.
  std::wstring name;
  HWINSTA handle;
};

// A desktop under a fresh GUID name, so that runs do not meet. Its handle carries
// DESKTOP_CREATEWINDOW, which CreateDesktopW requires, and the two rights that the DACL helpers
// need. As in WindowStation, name must stay ahead of handle.
struct Desktop {
  // In the process's window station.
  Desktop()
      : name(L"tevra-test-" + RunTime::newGuidString(true)),
        handle(CreateDesktopW(name.c_str(), nullptr, nullptr, 0, DESKTOP_CREATEWINDOW | READ_CONTROL | WRITE_DAC,
                              nullptr)) {}
  ~Desktop() {
    if (handle) CloseDesktop(handle);
  }
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;
  std::wstring name;
  HDESK handle;
};

// One row per kind of object, so that a test body is written once. HANDLE serves as the common
// type, and grant casts it back to the type the tested function takes.
struct Grant {
  const char* object;
  std::function<HANDLE()> create;
  std::function<void(HANDLE, const Sid&)> grant;
  DWORD full;
  const wchar_t* alreadyText;
};

class InteractiveAccess : public ::testing::Test {
 protected:
  // The create functions capture the fixture and append to its deques, so the rows must not
  // outlive it. Calling create again makes another object, which gives a case a fresh DACL to
  // start from.
  std::vector<Grant> grants() {
    return {
        {"window station", [this] { return HANDLE(stations_.emplace_back().handle); },
         [](HANDLE h, const Sid& user) { RunTime::grantWindowStationAccess(HWINSTA(h), user); }, kStationFull,
         L"Winstation already has required access for user S-1-5-32-545"},
        {"desktop", [this] { return HANDLE(desktops_.emplace_back().handle); },
         [](HANDLE h, const Sid& user) { RunTime::grantDesktopAccess(HDESK(h), user); }, kDesktopFull,
         L"Desktop already has required access for user S-1-5-32-545"},
    };
  }

  LogCapture log_;
  const Sid users_ = Sid::users();
  // Deques: the objects made stay where they are.
  std::deque<WindowStation> stations_;
  // Desktop and WindowStation can be neither copied nor moved, which rules out a vector's
  // emplace_back. The objects stay open until the fixture is destroyed, so the raw handles remain
  // valid throughout a test.
  std::deque<Desktop> desktops_;
};

TEST_F(InteractiveAccess, AddsAnEntryWithAllRightsForTheUser) {
  for (const Grant& g : grants()) {
    const HANDLE object = g.create();
    ASSERT_TRUE(object) << g.object;
    // A denial of another SID stays in front; the new entry goes in front of the allowed ones.
    const AccessList before = listOf({Ace(ACCESS_ALLOWED_ACE_TYPE, 0, GENERIC_READ, Sid::administrators()),
                                      Ace(ACCESS_DENIED_ACE_TYPE, 0, GENERIC_WRITE, Sid::guests())});
    setDacl(object, before.get());
    g.grant(object, users_);
    // The list was given with the allowed entry first, but the denial comes out in front. Its line
    // reads as type 1 (denied), no flags, GENERIC_WRITE, Guests.
    EXPECT_EQ(daclOf(object), (Lines{L"1/0/40000000/S-1-5-32-546", formatString(L"0/0/%08x/S-1-5-32-545", g.full),
                                     L"0/0/80000000/S-1-5-32-544"}))
        << g.object;
  }
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(InteractiveAccess, AnEntryThatAlreadyGivesAllRightsLeavesTheDaclAlone) {
  for (const Grant& g : grants()) {
    // Three ways to hold full access already: the generic right, exactly the specific rights, and
    // those rights with one more on top.
    for (const DWORD mask : {DWORD(GENERIC_ALL), g.full, g.full | SYNCHRONIZE}) {
      const HANDLE object = g.create();
      ASSERT_TRUE(object) << g.object;
      // The first entry belongs to another SID, so the user's entry has to be found behind it.
      const AccessList before = listOf({Ace(ACCESS_ALLOWED_ACE_TYPE, 0, 1, Sid::administrators()),
                                        Ace(ACCESS_ALLOWED_ACE_TYPE, 0, mask, users_)});
      setDacl(object, before.get());
      // The log is shared by the cases of the test, so the new line is recognised by the growth of
      // the count.
      const size_t linesBefore = log_.lines().size();
      g.grant(object, users_);
      EXPECT_EQ(daclOf(object), describe(before.get())) << g.object << " " << std::hex << mask;
      ASSERT_EQ(log_.lines().size(), linesBefore + 1) << g.object;
      EXPECT_EQ(log_.lines().back().level, LogInfo);
      EXPECT_EQ(log_.lines().back().text, g.alreadyText);
    }
  }
}

TEST_F(InteractiveAccess, EntriesThatDoNotGiveAllRightsToTheObjectGetTheNewEntry) {
  for (const Grant& g : grants()) {
    // Near misses: read, write and execute together are less than GENERIC_ALL; one right is
    // missing; the entry denies; it does not apply to the object itself; or it belongs to another
    // SID.
    const std::vector<Ace> cases[] = {
        {Ace(ACCESS_ALLOWED_ACE_TYPE, 0, GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE, users_)},
        {Ace(ACCESS_ALLOWED_ACE_TYPE, 0, g.full & ~WRITE_OWNER, users_)},
        {Ace(ACCESS_DENIED_ACE_TYPE, 0, GENERIC_ALL, users_)},
        // Inherit-only: for the objects created inside, not for this one.
        {Ace(ACCESS_ALLOWED_ACE_TYPE, OBJECT_INHERIT_ACE | INHERIT_ONLY_ACE, GENERIC_ALL, users_)},
        {Ace(ACCESS_ALLOWED_ACE_TYPE, 0, GENERIC_ALL, Sid::guests())},
    };
    for (const std::vector<Ace>& entries : cases) {
      const HANDLE object = g.create();
      ASSERT_TRUE(object) << g.object;
      setDacl(object, listOf(entries).get());
      g.grant(object, users_);
      const Lines dacl = daclOf(object);
      // One line more than before: the old entry is kept and not widened or replaced.
      EXPECT_EQ(dacl.size(), entries.size() + 1) << g.object;
      // Searched for, not expected at a fixed index, because its place depends on the type of the
      // entry already there.
      EXPECT_NE(std::find(dacl.begin(), dacl.end(), formatString(L"0/0/%08x/S-1-5-32-545", g.full)), dacl.end())
          << g.object;
    }
  }
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(InteractiveAccess, AnObjectWithoutDaclGetsEveryoneFullAndTheUser) {
  for (const Grant& g : grants()) {
    const HANDLE object = g.create();
    ASSERT_TRUE(object) << g.object;
    // No DACL means that everyone has full access. Writing a list with the user alone would shut
    // the others out, which is why an entry for Everyone must appear as well.
    setDacl(object, nullptr);
    ASSERT_EQ(daclOf(object), Lines{L"none"});
    g.grant(object, users_);
    // The Everyone entry has flags 3, object and container inheritance together, and the mask
    // GENERIC_ALL.
    EXPECT_EQ(daclOf(object), (Lines{formatString(L"0/0/%08x/S-1-5-32-545", g.full), L"0/3/10000000/S-1-1-0"}))
        << g.object;
  }
}

TEST_F(InteractiveAccess, WindowStationFailuresNameTheStation) {
  WindowStation station;
  ASSERT_TRUE(station.handle);
  // Two handles to one station separate the failures: the first lacks READ_CONTROL and fails at
  // the read, the second can read but lacks WRITE_DAC and fails at the write.
  const HWINSTA unreadable = OpenWindowStationW(station.name.c_str(), FALSE, WINSTA_ENUMDESKTOPS);
  const HWINSTA readOnly = OpenWindowStationW(station.name.c_str(), FALSE, READ_CONTROL);
  ASSERT_TRUE(unreadable && readOnly);
  // The read is tried six times, 200 ms apart.
  const std::string readFailure = failureText([&] { RunTime::grantWindowStationAccess(unreadable, users_); });
  // rfind with position 0 tests for a prefix. 5 is ERROR_ACCESS_DENIED, and the text after it is
  // left unchecked.
  EXPECT_EQ(readFailure.rfind("Unable to get a winstation (" + cstr(station.name, CP_ACP) + ") security: (5) ", 0), 0u)
      << readFailure;
  const std::string writeFailure = failureText([&] { RunTime::grantWindowStationAccess(readOnly, users_); });
  EXPECT_EQ(writeFailure.rfind("Unable to set a winstation (" + cstr(station.name, CP_ACP) + ") security: (5) ", 0), 0u)
      << writeFailure;
  // Same failure again, this time for the exception type, which the text comparison does not show.
  EXPECT_THROW(RunTime::grantWindowStationAccess(readOnly, users_), RunTime::AccessDeniedException);
  // These extra handles have no owner object, so the test closes them itself.
  CloseWindowStation(unreadable);
  CloseWindowStation(readOnly);
}

TEST_F(InteractiveAccess, DesktopFailures) {
  Desktop desktop;
  ASSERT_TRUE(desktop.handle);
  // The same split of rights as for the window station: no READ_CONTROL here, no WRITE_DAC on the
  // next handle. The expected messages carry no desktop name.
  const HDESK unreadable = OpenDesktopW(desktop.name.c_str(), 0, FALSE, DESKTOP_CREATEWINDOW);
  const HDESK readOnly = OpenDesktopW(desktop.name.c_str(), 0, FALSE, READ_CONTROL);
  ASSERT_TRUE(unreadable && readOnly);
  const std::string readFailure = failureText([&] { RunTime::grantDesktopAccess(unreadable, users_); });
  EXPECT_EQ(readFailure.rfind("Unable to get a desktop security: (5) ", 0), 0u) << readFailure;
  const std::string writeFailure = failureText([&] { RunTime::grantDesktopAccess(readOnly, users_); });
  EXPECT_EQ(writeFailure.rfind("Unable to set a desktop security: (5) ", 0), 0u) << writeFailure;
  CloseDesktop(unreadable);
  CloseDesktop(readOnly);
}

}  // namespace
