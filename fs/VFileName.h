#pragma once
// Path names as the file operations, the actions, the registry and logging use them:
// ordinary paths in and out (no extended-length prefix in any result); failures raise
// the vexception family.
#include <string>

class VFileName {
 public:
  VFileName() = delete;

  static std::wstring addBackslash(const std::wstring& path);
  static std::wstring normalizePath(const std::wstring& path);
  static std::wstring toExtendedPath(const std::wstring& path);
  static std::wstring stripExtendedPrefix(const std::wstring& path);
  static std::wstring removeTrailingSeparators(const std::wstring& path);
  // 0 same path, 1 b is an ancestor of a, 2 a is an ancestor of b, 3/4 unrelated (a before/after b).
  static int compare(const std::wstring& a, const std::wstring& b);

  // Joined and canonicalised; a fully qualified relative part stands alone.
  static std::wstring combine(const std::wstring& base, const std::wstring& relative);
  // Without the last component; a root stays as it is.
  static std::wstring removeFileSpec(const std::wstring& path);

  // The platform's rules for names, extensions and prefixes.
  static std::wstring fileName(const std::wstring& path);
  static std::wstring extension(const std::wstring& path);
  static std::wstring removeExtension(const std::wstring& path);
  static bool isPrefix(const std::wstring& prefix, const std::wstring& path);
  // The path minus its fileName part, without trailing separators.
  static std::wstring directory(const std::wstring& path);
};
