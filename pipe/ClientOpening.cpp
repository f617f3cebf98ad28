/*
 * Opens an existing pipe once per call; the flags come from clientOpenFlags, so no attempt goes
 * out without the quality of service.
 */
#include "pipe/ClientOpening.h"

namespace Con {

DWORD clientOpenFlags(bool overlapped) {
  // The identification level counts only together with SECURITY_SQOS_PRESENT; without that flag
  // the system ignores it.
  return SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION | (overlapped ? FILE_FLAG_OVERLAPPED : 0);
}

HANDLE openClient(const std::wstring& name, DWORD access, bool overlapped) noexcept {
  return CreateFileW(name.c_str(), access, 0, nullptr, OPEN_EXISTING, clientOpenFlags(overlapped), nullptr);
}

}  // namespace Con
