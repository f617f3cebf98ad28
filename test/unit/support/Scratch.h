#pragma once
// Private places for tests that run in parallel in one prefix: a fresh folder under the
// temporary directory and a fresh registry key, both removed again at the end.
#include <windows.h>

#include <string>

#include "fs/RunTimePath.h"
#include "system/Registry.h"

class ScratchFolder {
 public:
  ScratchFolder() : ScratchFolder(temporaryDirectory()) {}
  // In another folder, for example one on another volume.
  explicit ScratchFolder(const std::wstring& parent) : path_(parent + L"tevra-" + RunTime::newGuidString(true)) {
    CreateDirectoryW(path_.c_str(), nullptr);
  }
  ~ScratchFolder() { removeTree(L"\\\\?\\" + path_); }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::wstring& path() const { return path_; }
  std::wstring operator/(const std::wstring& name) const { return path_ + L"\\" + name; }

 private:
  static std::wstring temporaryDirectory() {
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    return temp;
  }

  // Extended paths, so that trees deeper than MAX_PATH go too.
  static void removeTree(const std::wstring& path) {
    WIN32_FIND_DATAW entry;
    const HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &entry);
    for (BOOL more = search != INVALID_HANDLE_VALUE; more; more = FindNextFileW(search, &entry)) {
      const std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        removeTree(path + L"\\" + name);
      else if (SetFileAttributesW((path + L"\\" + name).c_str(), FILE_ATTRIBUTE_NORMAL))
        DeleteFileW((path + L"\\" + name).c_str());
    }
    if (search != INVALID_HANDLE_VALUE) FindClose(search);
    RemoveDirectoryW(path.c_str());
  }

  std::wstring path_;
};

// HKEY_LOCAL_MACHINE\SOFTWARE\TevraTests\<GUID> in the given view (the 32-bit view is redirected
// under Wow6432Node in a 64-bit prefix).
class ScratchKey {
 public:
  explicit ScratchKey(unsigned view = registry::view64)
      : view_(view), subKey_(L"SOFTWARE\\TevraTests\\" + RunTime::newGuidString(true)) {}
  ~ScratchKey() {
    registry::key parent;
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\TevraTests", 0, KEY_ALL_ACCESS | registry::viewAccess(view_),
                      &handle) != ERROR_SUCCESS)
      return;
    parent.reset(handle);
    RegDeleteTreeW(handle, subKey_.substr(subKey_.rfind(L'\\') + 1).c_str());
  }
  ScratchKey(const ScratchKey&) = delete;
  ScratchKey& operator=(const ScratchKey&) = delete;

  const std::wstring& subKey() const { return subKey_; }
  // Writes raw value data, for the types and sizes the module itself never writes.
  void setRaw(const std::wstring& name, DWORD type, const void* data, DWORD size) const {
    registry::key opened(HKEY_LOCAL_MACHINE, subKey_, KEY_SET_VALUE | registry::viewAccess(view_), false);
    RegSetValueExW(opened.get(), name.c_str(), 0, type, static_cast<const BYTE*>(data), size);
  }
  void setText(const std::wstring& name, DWORD type, const std::wstring& text) const {
    setRaw(name, type, text.c_str(), DWORD((text.size() + 1) * sizeof(wchar_t)));
  }

 private:
  unsigned view_;
  std::wstring subKey_;
};
