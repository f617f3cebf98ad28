#pragma once
// Directory creation with every missing parent, and the current directory.
#include <windows.h>

#include <string>

class VDirectory {
 public:
  VDirectory() = delete;

  // Creates the directory and its missing parents, each with `security` (may be null); an
  // existing path is left alone.
  static void createDirectory(const std::wstring& path, SECURITY_ATTRIBUTES* security);
  // As the platform reports it, without prefix.
  static std::wstring current();
};
