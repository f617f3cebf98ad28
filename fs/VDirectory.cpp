#include "fs/VDirectory.h"

#include <vector>

#include "fs/VFile.h"
#include "fs/VFileName.h"
#include "runtime/Strings.h"
#include "runtime/vexception.h"

void VDirectory::createDirectory(const std::wstring& path, SECURITY_ATTRIBUTES* security) {
  // A path made only of separators has no name either.
  const std::wstring directory = VFileName::removeTrailingSeparators(path);
  if (directory.empty())
    throw ArgumentException(L"Unable to create directory with wrong name", VLOC("VDirectory::createDirectory"));
  if (fileExist(directory)) return;
  // A missing root has no parent to create first: its own creation reports the failure.
  const std::wstring parent = VFileName::removeFileSpec(directory);
  if (VFileName::removeTrailingSeparators(parent) != directory) createDirectory(parent, security);
  if (!CreateDirectoryW(VFileName::toExtendedPath(directory).c_str(), security))
    throwOsError(formatString(L"CreateDirectory(%s)", directory), GetLastError(), VLOC("makeDir"));
}

std::wstring VDirectory::current() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length = GetCurrentDirectoryW(DWORD(buffer.size()), buffer.data());
    if (length == 0) throwOsError(L"get current directory", GetLastError(), VLOC("VDirectory::current"));
    if (length < buffer.size()) return std::wstring(buffer.data(), length);
    buffer.resize(length);
  }
}
