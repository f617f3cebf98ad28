#pragma once
// How every pipe client of the module opens its pipe. The quality of service lets the
// server (or whoever squats on the pipe's name) identify the installer's account, never
// act as it; the service clients open their pipes through here too.
#include <windows.h>

#include <string>

namespace Con {

// The CreateFile flags of a pipe client: identification-only quality of service, plus the
// overlapped flag when asked.
DWORD clientOpenFlags(bool overlapped);

// One attempt to open the existing pipe `name` for `access`, without sharing. On failure
// INVALID_HANDLE_VALUE, with the error in GetLastError().
HANDLE openClient(const std::wstring& name, DWORD access, bool overlapped) noexcept;

}  // namespace Con
