#pragma once
// Whom the service clients talk to. A pipe name belongs to whoever creates it first: before
// a client sends anything (a setting to look up, a command line to run as LocalSystem), it
// makes sure that the process serving the pipe runs as LocalSystem, as a member of
// Administrators, or as the user of this process.
#include <windows.h>

#include <string>

#include "system/RunTimeSid.h"

namespace Con {

// The rule itself, for a server's user and whether its token holds Administrators for use:
// raises a vexception naming the pipe `name` and the server's account unless it is trusted.
void requireTrustedServer(const std::wstring& name, const RunTime::Sid& serverUser, bool serverIsAdministrator,
                          const RunTime::Sid& ownUser);

// The rule for the process serving the connected client end `pipe` and the user of this
// process; a server that cannot be identified is not trusted either.
void checkServerAccount(HANDLE pipe, const std::wstring& name);

}  // namespace Con
