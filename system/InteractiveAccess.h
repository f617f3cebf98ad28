#pragma once
// Full access for a user on a window station and a desktop, so that a process started for
// that user can show its windows there.
#include <windows.h>

#include "system/RunTimeSid.h"

namespace RunTime {

// Adds an allowed entry with all window-station rights for `user` unless one already gives them.
void grantWindowStationAccess(HWINSTA station, const Sid& user);
// The same for a desktop and all desktop rights.
void grantDesktopAccess(HDESK desktop, const Sid& user);

}  // namespace RunTime
