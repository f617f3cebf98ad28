#include "fs/text/PathText.h"

#include <vector>

namespace pathtext {
namespace {

// All three prefixes are four characters long; skipExtendedPrefix and normalizePath rely on that
// with a literal 4.
const std::wstring kExtendedPrefix = L"\\\\?\\";
const std::wstring kObjectPrefix = L"\\??\\";
const std::wstring kDevicePrefix = L"\\\\.\\";

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool startsWith(const std::wstring& text, const std::wstring& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// The C runtime's case-insensitive comparison of file names folds ASCII letters only.
wchar_t foldAscii(wchar_t c) { return c >= L'A' && c <= L'Z' ? wchar_t(c - L'A' + L'a') : c; }

int compareNoCase(const wchar_t* a, const wchar_t* b, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    const wchar_t x = foldAscii(a[i]), y = foldAscii(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

size_t skipExtendedPrefix(const std::wstring& path) {
  return startsWith(path, kExtendedPrefix) || startsWith(path, kObjectPrefix) ? 4 : 0;
}

size_t componentEnd(const std::wstring& path, size_t from) {
  while (from < path.size() && !isSeparator(path[from])) ++from;
  return from;
}

size_t separatorsEnd(const std::wstring& path, size_t from) {
  while (from < path.size() && isSeparator(path[from])) ++from;
  return from;
}

std::wstring collapseSeparators(const std::wstring& path) {
  std::wstring result;
  result.reserve(path.size());
  for (size_t i = 0; i < path.size();) {
    if (!isSeparator(path[i])) {
      result += path[i++];
      continue;
    }
    result += L'\\';
    i = separatorsEnd(path, i);
  }
  return result;
}

std::wstring cutToTrimmedLength(const std::wstring& path) { return path.substr(0, trimmedLength(path)); }

// Whether `path` holds the component `name` ("." or "..") at `at`.
bool isDotComponent(const std::wstring& path, size_t at, const wchar_t* name, size_t length) {
  if (path.compare(at, length, name) != 0) return false;
  // The component must end here, or ".git" would be taken for ".".
  return at + length == path.size() || isSeparator(path[at + length]);
}

// Removes the last component of `result`; never above the drive root of an extended path.
bool climb(std::wstring& result) {
  if (result.size() < 2) return false;
  // The search starts before the final '\'. In "\\?\C:\dir\" it finds index 6 and the text is cut
  // to "\\?\C:\"; from there it finds index 3, which is below 5, and the climb is refused.
  const size_t slash = result.rfind(L'\\', result.size() - 2);
  if (slash == std::wstring::npos || slash < 5) return false;
  result.resize(slash + 1);
  return true;
}

// Appends the components of `relative` to `result` (which ends with '\').
bool appendComponents(std::wstring& result, const std::wstring& relative) {
  bool atComponentStart = true;
  for (size_t i = 0; i < relative.size();) {
    if (isSeparator(relative[i])) {
      i = separatorsEnd(relative, i);
      // Written only when more text follows and no '\' is there yet, so "\sub" lands below the
      // base and trailing separators vanish.
      if (i < relative.size() && result.back() != L'\\') result += L'\\';
      atComponentStart = true;
    } else if (atComponentStart && isDotComponent(relative, i, L".", 1)) {
      i += 2;
    } else if (atComponentStart && isDotComponent(relative, i, L"..", 2)) {
      if (!climb(result)) return false;
      i += 2;
    } else {
      result += relative[i++];
      atComponentStart = false;
    }
  }
  return true;
}

std::wstring startOfFullPath(const std::wstring& base, const std::function<std::wstring()>& currentDirectory) {
  if (base.empty()) return currentDirectory();
  // Kept as it is, since collapsing would reduce the leading "\\" of a share or prefix to one '\'.
  if (base[0] == L'\\') return base;
  return kExtendedPrefix + collapseSeparators(base);
}

}  // namespace

std::wstring addBackslash(const std::wstring& path) {
  if (!path.empty() && path.back() == L'\\') return path;
  return path + L'\\';
}

std::wstring normalizePath(const std::wstring& path) {
  std::wstring rest = path;
  for (wchar_t& c : rest)
    if (c == L'/') c = L'\\';
  std::wstring prefix;
  if (startsWith(rest, kExtendedPrefix) || startsWith(rest, kDevicePrefix)) {
    prefix = rest.substr(0, 4);
    rest.erase(0, 4);
  }
  const bool leading = !rest.empty() && rest[0] == L'\\';
  const bool trailing = rest.size() >= 2 && rest.back() == L'\\';
  std::vector<std::wstring> stack;
  for (size_t i = 0; i < rest.size(); i = componentEnd(rest, i) + 1) {
    const std::wstring piece = rest.substr(i, componentEnd(rest, i) - i);
    if (piece.empty() || piece == L".") continue;
    // A ".." with nothing to cancel is kept: "a\..\..\b" pushes and pops "a", keeps the second
    // ".." and gives "..\b".
    if (piece == L".." && !stack.empty() && stack.back() != L"..")
      stack.pop_back();
    else
      stack.push_back(piece);
  }
  std::wstring joined = leading ? L"\\" : L"";
  for (size_t i = 0; i < stack.size(); ++i) joined += (i ? L"\\" : L"") + stack[i];
  if (trailing) joined += L'\\';
  return prefix + joined;
}

std::wstring toExtendedPath(const std::wstring& path) {
  // Prefixed paths have no ':' at index 1, so converting twice changes nothing. Drive paths are
  // normalised below because Windows does not resolve "/" or ".." behind the prefix.
  if (path.size() < 2 || path[1] != L':') return path;
  return kExtendedPrefix + (path.size() == 2 ? addBackslash(path) : normalizePath(path));
}

std::wstring stripExtendedPrefix(const std::wstring& path) { return path.substr(skipExtendedPrefix(path)); }

std::wstring removeLeadingSeparators(const std::wstring& path) { return path.substr(separatorsEnd(path, 0)); }

std::wstring removeTrailingSeparators(const std::wstring& path) {
  size_t end = path.size();
  while (end > 0 && isSeparator(path[end - 1])) --end;
  return path.substr(0, end);
}

int compare(const std::wstring& a, const std::wstring& b) {
  size_t i = skipExtendedPrefix(a), j = skipExtendedPrefix(b);
  for (;;) {
    if (i == a.size()) return j == b.size() ? 0 : 2;
    if (j == b.size()) return 1;
    const size_t aEnd = componentEnd(a, i), bEnd = componentEnd(b, j);
    const size_t aLength = aEnd - i, bLength = bEnd - j;
    // Length decides before text, so 3 and 4 are not alphabetical: "C:\zz" against "C:\aaa" gives
    // 3 because 2 is less than 3.
    if (aLength != bLength) return aLength < bLength ? 3 : 4;
    const int order = compareNoCase(a.data() + i, b.data() + j, aLength);
    if (order != 0) return order < 0 ? 3 : 4;
    i = separatorsEnd(a, aEnd);
    j = separatorsEnd(b, bEnd);
  }
}

size_t trimmedLength(const std::wstring& path) {
  if (path.size() <= 1) return path.size();
  // A dot goes only when a '\' precedes it, so "dir." and ".." keep theirs. The scan stops at
  // index 0, leaving at least one character.
  size_t i = path.size() - 1;
  while (i > 0 && (path[i] == L'\\' || (path[i] == L'.' && i >= 2 && path[i - 1] == L'\\'))) --i;
  return i + 1;
}

std::optional<std::wstring> fullPath(const std::wstring& base, const std::wstring& relative,
                                     const std::function<std::wstring()>& currentDirectory) {
  std::wstring result;
  if (relative.size() >= 2 && relative[0] == L'\\' && relative[1] == L'\\') {
    // Such a text counts as full already: the base is ignored and only the tail is trimmed, so
    // inner ".." components stay.
    result = cutToTrimmedLength(relative);
  } else {
    const bool drive = relative.size() >= 2 && relative[1] == L':';
    // Trimming and then adding one '\' gives the single final separator that climb expects.
    // "C:\work" with "..\out\a.txt" starts as "\\?\C:\work\", is cut to "\\?\C:\" and ends as
    // "\\?\C:\out\a.txt".
    result = cutToTrimmedLength(drive ? kExtendedPrefix : startOfFullPath(base, currentDirectory)) + L'\\';
    if (!appendComponents(result, relative)) return std::nullopt;
    result = cutToTrimmedLength(result);
  }
  // Trimming also took the '\' of a drive root: "\\?\C:" has size 6 with ':' at index 5 and gets
  // it back here.
  if (result.size() == 6 && result[5] == L':') result += L'\\';
  return result;
}

bool isAbsolutePath(const std::wstring& path) {
  const auto separator = [&path](size_t at) { return at < path.size() && (path[at] == L'\\' || path[at] == L'/'); };
  const bool letter = !path.empty() && ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z'));
  return (letter && path.size() >= 2 && path[1] == L':' && separator(2)) || (separator(0) && separator(1));
}

// The directory must already end with '\', since nothing is put between it and the brace.
std::wstring tempCandidate(const std::wstring& directory, const std::wstring& tag, const std::wstring& guid) {
  if (tag.empty()) return directory + L"{" + guid + L"}";
  return directory + L"{" + tag.substr(0, trimmedLength(tag)) + L"-" + guid + L"}";
}

}  // namespace pathtext
