/*
 * Waits for a process before reading its exit code, because for one still running Windows reports
 * STILL_ACTIVE (259) instead of a result.
 */
#include "process/VProcess.h"

#include "runtime/Boundary.h"
#include "runtime/Sync.h"

namespace VProcess {

DWORD getExitCode(HANDLE process) {
  return VBOUNDARY("VProcess::getExitCode", L"", [&] {
    DWORD code = 0;
    if (waitForMultipleObjects(1, &process, false, INFINITE) == WAIT_FAILED || !GetExitCodeProcess(process, &code))
      throwOsError(L"GetExitCodeProcess", GetLastError(), VLOC("VProcess::getExitCode"));
    return code;
  });
}

}  // namespace VProcess
