#pragma once
// Opens an interactive window station and its desktop to a group, so that a child started
// under another identity of that group can show itself there.
#include <string>

// Gives the group of `kind` (0 Administrators, 1 Users, 2 Guests) full access to the window
// station and to its desktop, unless an entry of the group grants it already. The process's
// window station is switched to `stationName` meanwhile and put back on every way out.
// Failures raise "Unable to open window station", "Unable to get process window station",
// "Unable to set window station", "Unable to open desktop" and those of the grants.
void grantInteractiveDesktop(int kind, const std::wstring& stationName, const std::wstring& desktopName);
