#include "fs/VFileName.h"

#include <windows.h>
#include <pathcch.h>
#include <shlwapi.h>

#include <memory>

#include "fs/text/PathText.h"
#include "runtime/Strings.h"
#include "runtime/vexception.h"

namespace {

struct LocalFreeDeleter {
  void operator()(wchar_t* text) const { LocalFree(text); }
};

}  // namespace

std::wstring VFileName::addBackslash(const std::wstring& path) { return pathtext::addBackslash(path); }
std::wstring VFileName::normalizePath(const std::wstring& path) { return pathtext::normalizePath(path); }
std::wstring VFileName::toExtendedPath(const std::wstring& path) { return pathtext::toExtendedPath(path); }
std::wstring VFileName::stripExtendedPrefix(const std::wstring& path) { return pathtext::stripExtendedPrefix(path); }
std::wstring VFileName::removeTrailingSeparators(const std::wstring& path) {
  return pathtext::removeTrailingSeparators(path);
}
int VFileName::compare(const std::wstring& a, const std::wstring& b) { return pathtext::compare(a, b); }

std::wstring VFileName::combine(const std::wstring& base, const std::wstring& relative) {
  wchar_t* joined = nullptr;
  // Leading separators are cut because the platform would take "\sub" as starting at the root;
  // "C:\dir" with "\sub" thus gives "C:\dir\sub".
  const HRESULT status = PathAllocCombine(toExtendedPath(base).c_str(), pathtext::removeLeadingSeparators(relative).c_str(),
                                          PATHCCH_ALLOW_LONG_PATHS, &joined);
  // Takes the buffer before the status check so that the throw below frees it too;
  // PathAllocCombine requires LocalFree for that.
  const std::unique_ptr<wchar_t, LocalFreeDeleter> owner(joined);
  if (FAILED(status))
    throw vexception(formatString(L"PathAllocCombine(%s, %s) failed: error code 0x%lx", base, relative, status),
                     VLOC("VFileName::combine"));
  return stripExtendedPrefix(joined);
}

std::wstring VFileName::removeFileSpec(const std::wstring& path) {
  std::wstring buffer = toExtendedPath(normalizePath(path));
  // The size passed on must include the terminator. The call shortens the text by writing an
  // earlier terminator while the string keeps its length, hence the c_str() in the return.
  buffer.push_back(L'\0');
  const HRESULT status = PathCchRemoveFileSpec(&buffer[0], buffer.size());
  // S_FALSE means that nothing was removed, as for a root, and is no failure.
  if (status != S_OK && status != S_FALSE)
    throw vexception(formatString(L"PathCchRemoveFileSpec(%s) failed: error code 0x%lx", path, status),
                     VLOC("VFileName::removeFileSpec"));
  return stripExtendedPrefix(buffer.c_str());
}

std::wstring VFileName::fileName(const std::wstring& path) { return PathFindFileNameW(path.c_str()); }

std::wstring VFileName::extension(const std::wstring& path) { return PathFindExtensionW(path.c_str()); }

std::wstring VFileName::removeExtension(const std::wstring& path) {
  std::wstring copy = path;
  copy.push_back(L'\0');
  PathRemoveExtensionW(&copy[0]);
  return copy.c_str();
}

bool VFileName::isPrefix(const std::wstring& prefix, const std::wstring& path) {
  return PathIsPrefixW(prefix.c_str(), path.c_str()) != FALSE;
}

std::wstring VFileName::directory(const std::wstring& path) {
  // The file name is the tail of the path, so the lengths subtract: "C:\dir\a.txt" has 12
  // characters, less 5 leaves "C:\dir\", which is cut to "C:\dir".
  return removeTrailingSeparators(path.substr(0, path.size() - fileName(path).size()));
}
