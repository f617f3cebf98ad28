/*
 * Adds a group to the access lists of a window station and of a desktop inside it. The group is
 * resolved first, then the station is opened and made the process's own, and only then is the
 * desktop opened and both grants made. The three scope objects undo this in reverse order, also
 * when a step throws. The switch affects the whole process, so other threads that look up a
 * desktop by name meanwhile do so in the new station.
 */
#include "process/InteractiveDesktop.h"

#include <windows.h>

#include "runtime/Boundary.h"
#include "runtime/RunTimeError.h"
#include "system/InteractiveAccess.h"
#include "system/RunTimeSid.h"

namespace {

// Changing an access list takes both rights: READ_CONTROL to read the present list and WRITE_DAC
// to store the new one.
constexpr DWORD kStationAccess = READ_CONTROL | WRITE_DAC;
constexpr DWORD kDesktopAccess = READ_CONTROL | WRITE_DAC | DESKTOP_READOBJECTS | DESKTOP_WRITEOBJECTS;

class WindowStationHandle {
 public:
  explicit WindowStationHandle(HWINSTA station) : station_(station) {}
  ~WindowStationHandle() {
    if (station_) CloseWindowStation(station_);
  }
  WindowStationHandle(const WindowStationHandle&) = delete;
  WindowStationHandle& operator=(const WindowStationHandle&) = delete;
  HWINSTA get() const { return station_; }

 private:
  HWINSTA station_;
};

class DesktopHandle {
 public:
  explicit DesktopHandle(HDESK desktop) : desktop_(desktop) {}
  ~DesktopHandle() {
    if (desktop_) CloseDesktop(desktop_);
  }
  DesktopHandle(const DesktopHandle&) = delete;
  DesktopHandle& operator=(const DesktopHandle&) = delete;
  HDESK get() const { return desktop_; }

 private:
  HDESK desktop_;
};

// The process's window station is `station` for the scope; the previous one comes back
// on every way out, and a failure to bring it back is not the caller's.
class ProcessWindowStation {
 public:
  explicit ProcessWindowStation(HWINSTA station) : previous_(GetProcessWindowStation()) {
    if (!previous_) RunTime::throwError(L"Unable to get process window station", GetLastError());
    // A throw here skips the destructor, which is right because nothing has been switched yet.
    if (!SetProcessWindowStation(station)) RunTime::throwError(L"Unable to set window station", GetLastError());
  }
  ~ProcessWindowStation() { SetProcessWindowStation(previous_); }
  ProcessWindowStation(const ProcessWindowStation&) = delete;
  ProcessWindowStation& operator=(const ProcessWindowStation&) = delete;

 private:
  HWINSTA previous_;
};

RunTime::Sid groupOfKind(int kind) {
  switch (kind) {
    case 0:
      return RunTime::Sid::administrators();
    case 1:
      return RunTime::Sid::users();
    case 2:
      return RunTime::Sid::guests();
    default:
      throw ArgumentException(formatString(L"Unknown group kind %d", kind), VLOC("grantInteractiveDesktop"));
  }
}

}  // namespace

void grantInteractiveDesktop(int kind, const std::wstring& stationName, const std::wstring& desktopName) {
  VBOUNDARY("grantInteractiveDesktop", L"", [&] {
    // Resolved before anything is opened, so an unknown kind leaves the process's window station
    // untouched.
    const RunTime::Sid group = groupOfKind(kind);
    // Must be declared before `switched`: Windows refuses to close the station a process is using,
    // so the previous one has to be back before this handle is closed.
    const WindowStationHandle station(OpenWindowStationW(stationName.c_str(), FALSE, kStationAccess));
    if (!station.get()) RunTime::throwError(L"Unable to open window station", GetLastError());
    const ProcessWindowStation switched(station.get());
    // OpenDesktopW looks the name up in the process's current window station, so the switch has to
    // come first.
    const DesktopHandle desktop(OpenDesktopW(desktopName.c_str(), 0, FALSE, kDesktopAccess));
    if (!desktop.get()) RunTime::throwError(L"Unable to open desktop", GetLastError());
    RunTime::grantWindowStationAccess(station.get(), group);
    RunTime::grantDesktopAccess(desktop.get(), group);
  });
}
