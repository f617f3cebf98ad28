#include "fs/VFileFinder.h"

#include <cwchar>

#include "fs/VFileName.h"
#include "runtime/vexception.h"

VFileFinder::~VFileFinder() { close(); }

void VFileFinder::close() noexcept {
  if (search_ != INVALID_HANDLE_VALUE) FindClose(search_);
  search_ = INVALID_HANDLE_VALUE;
  data_ = WIN32_FIND_DATAW{};
}

bool VFileFinder::first(const std::wstring& pattern) {
  close();
  search_ = FindFirstFileW(VFileName::toExtendedPath(pattern).c_str(), &data_);
  if (search_ != INVALID_HANDLE_VALUE) return true;
  const DWORD error = GetLastError();
  data_ = WIN32_FIND_DATAW{};
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return false;
  throwOsError(L"FindFirstFile(" + pattern + L")", error, VLOC("VFileFinder::first"));
}

bool VFileFinder::next() {
  // After the last entry the handle stays open but the buffer is empty, so the empty name prevents
  // another FindNextFileW.
  if (search_ == INVALID_HANDLE_VALUE || data_.cFileName[0] == L'\0') return false;
  if (FindNextFileW(search_, &data_)) return true;
  const DWORD error = GetLastError();
  data_ = WIN32_FIND_DATAW{};
  if (error == ERROR_NO_MORE_FILES) return false;
  throwOsError(L"FindNextFile", error, VLOC("VFileFinder::next"));
}

bool VFileFinder::isDot() const {
  return data_.cFileName[0] == L'\0' || std::wcscmp(data_.cFileName, L".") == 0 || std::wcscmp(data_.cFileName, L"..") == 0;
}

std::vector<VFileFinder::Entry> VFileFinder::list(const std::wstring& folder) {
  std::vector<Entry> entries;
  VFileFinder finder;
  for (bool more = finder.first(VFileName::combine(folder, L"*.*")); more; more = finder.next())
    if (!finder.isDot()) entries.push_back({finder.name(), finder.isDirectory(), finder.isLink()});
  return entries;
}
