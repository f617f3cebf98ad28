#pragma once
// Who may serve a service's pipe. The client hands the impersonation service a command line
// (and with it, at times, a password) to run as LocalSystem, so a process that took the
// pipe's name first must never receive one. The server is judged by the owner of the pipe
// object, read from the client's own handle: unlike the server's process token, that needs
// no right over a process of another account.
#include <windows.h>

#include <string>

#include "system/RunTimeSid.h"

namespace RunTime {

// LocalSystem, Administrators, LocalService, NetworkService, a service's own account
// ("NT SERVICE\...", S-1-5-80-...) and this process's own user may own it.
bool trustedPipeOwner(const Sid& owner, const Sid& ownUser);

// The owner of the pipe object that the client end `pipe` is connected to; raises "Unable
// to read the owner of the pipe %s" with the pipe's `name`. Where the platform keeps no
// owner for pipes (Wine), the user of the process that serves it, which every process of
// the one user may read there.
Sid pipeOwner(HANDLE pipe, const std::wstring& name);
using PipeOwnerReading = Sid (*)(HANDLE pipe, const std::wstring& name);

// Raises, naming the pipe and its owner, unless the owner of the connected client `pipe`
// may serve it; an owner that cannot be read is not trusted.
void requireTrustedPipeServer(HANDLE pipe, const std::wstring& name, PipeOwnerReading readOwner = pipeOwner);

}  // namespace RunTime
