#pragma once
// The exit code of a process whose handle came from elsewhere (the impersonation service).
#include <windows.h>

namespace VProcess {

// Waits without limit (alertable, a cancellation point) for the process to end, then
// returns its exit code; failures raise "GetExitCodeProcess".
DWORD getExitCode(HANDLE process);

}  // namespace VProcess
