#include "runtime/HostProcess.h"

#include <windows.h>
#include <shlwapi.h>

std::wstring hostExecutablePath() noexcept {
  try {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
      const DWORD length = GetModuleFileNameW(nullptr, &path[0], DWORD(path.size()));
      if (length == 0) return std::wstring();
      // A result equal to the buffer size means the path was cut off: 260 in a buffer of 260 leads
      // to another try with 520.
      if (length < path.size()) return path.substr(0, length);
      path.resize(path.size() * 2);
    }
  } catch (...) {
    return std::wstring();
  }
}

std::wstring hostExecutableName() noexcept {
  try {
    const std::wstring path = hostExecutablePath();
    return PathFindFileNameW(path.c_str());
  } catch (...) {
    return std::wstring();
  }
}
