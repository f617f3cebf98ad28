#pragma once
// String work on Windows path names (no Windows header): both separators are accepted,
// only '\' is written. The thin layers in fs/ add the platform's path rules around it.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace pathtext {

// One '\' appended unless the path already ends with one (an empty path gives "\").
std::wstring addBackslash(const std::wstring& path);

// Separators unified, "." and ".." resolved; a "\\?\" or "\\.\" prefix is set aside meanwhile.
std::wstring normalizePath(const std::wstring& path);

// Drive paths get the extended-length prefix ("C:" becomes "\\?\C:\"); others come back unchanged.
std::wstring toExtendedPath(const std::wstring& path);

// Without a leading "\\?\" or "\??\".
std::wstring stripExtendedPrefix(const std::wstring& path);

// A drive letter, ":" and a separator, or two separators (a share or a device path): the
// path names the same place whatever the current directory and drive are.
bool isAbsolutePath(const std::wstring& path);

std::wstring removeLeadingSeparators(const std::wstring& path);
std::wstring removeTrailingSeparators(const std::wstring& path);

// Component-wise relation: 0 same path, 1 b is an ancestor of a, 2 a is an ancestor of b,
// 3 and 4 unrelated with a's first differing component smaller (3) or greater (4).
int compare(const std::wstring& a, const std::wstring& b);

// Length without trailing '\' characters and "\." tails; "C:\dir\." and "C:\dir\\" give 6.
size_t trimmedLength(const std::wstring& path);

// The extended-length full path of `relative` resolved against `base`, for a call that is
// not a console name and not two empty texts. `currentDirectory` is asked only when the base
// is empty and needed. Empty when a ".." would climb above the root.
std::optional<std::wstring> fullPath(const std::wstring& base, const std::wstring& relative,
                                     const std::function<std::wstring()>& currentDirectory);

// directory + "{" + tag + "-" + guid + "}" (or "{" + guid + "}" for an empty tag); the tag
// loses its trailing separators and dot tails.
std::wstring tempCandidate(const std::wstring& directory, const std::wstring& tag, const std::wstring& guid);

}  // namespace pathtext
