#pragma once
// How the command actions judge a child's exit code.
#include <cstdint>
#include <string>

class vmsi;

// 0 succeeds. 1703 and 3010 succeed too, after asking the installer for a reboot
// ("ScheduleReboot", whose failure raises) and logging "Action '<text>' request a reboot".
// False for every other code: the caller fails the action.
bool acceptExitCode(vmsi& session, int32_t exitCode, const std::wstring& actionText);
