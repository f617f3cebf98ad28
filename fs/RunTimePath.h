#pragma once
// Full paths with the extended-length prefix, unique temporary names and the current
// directory for the low-level file and process code; failures raise the RunTime:: family.
#include <string>

#include "runtime/text/TextUtil.h"

namespace RunTime {

// The extended-length full path of `relative` resolved against `base` (the current
// directory when the base is empty); console names with an empty base come back as they are.
std::wstring fullPath(const std::wstring& base, const std::wstring& relative);
std::wstring addBackslash(const std::wstring& path);
// Length without trailing '\' characters and "\." tails.
size_t trimmedLength(const std::wstring& path);
// "\\?\" followed by the process's current directory.
std::wstring currentDirectory();
// The path without a leading "\\?\", for messages.
using ::displayPath;
// Equal ignoring case under the system default locale.
bool equalNoCase(const std::wstring& a, const std::wstring& b);
// A full path "{tag-GUID}" (or "{GUID}") in the directory of base and relative that does not exist yet.
std::wstring tempName(const std::wstring& base, const std::wstring& relative, const std::wstring& tag, int attempts);
// A new GUID without braces, lower-case; random, or sequential (time based) when `random` is false.
std::wstring newGuidString(bool random);

}  // namespace RunTime
