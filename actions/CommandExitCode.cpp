#include "actions/CommandExitCode.h"

#include "entry/text/Masking.h"
#include "installer/vmsi.h"

bool acceptExitCode(vmsi& session, int32_t exitCode, const std::wstring& actionText) {
  if (exitCode == 0) return true;
  if (exitCode != 1703 && exitCode != 3010) return false;
  session.DoAction(L"ScheduleReboot");
  session.logInfo(L"Action '%s' request a reboot", maskPasswords(actionText));
  return true;
}
