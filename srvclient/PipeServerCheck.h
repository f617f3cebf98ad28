#pragma once
// Who may serve the impersonation pipe. The client hands the service a command line (and
// with it, at times, a password) to run as LocalSystem, so a process that took the pipe's
// name first must never receive one.
#include <windows.h>

#include <string>

#include "system/RunTimeSid.h"

namespace RunTime {

// LocalSystem, a member of Administrators (for use, not only for denial) and this process's
// own user may serve it.
bool trustedPipeServer(const Sid& serverUser, const TOKEN_GROUPS& serverGroups, const Sid& ownUser);

// Raises, naming the pipe and the server's account, unless the process at the other end of
// the connected client `pipe` may serve it; an account that cannot be read is not trusted.
void requireTrustedPipeServer(HANDLE pipe, const std::wstring& name);

}  // namespace RunTime
