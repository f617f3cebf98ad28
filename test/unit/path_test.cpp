// Path names under the platform's own path rules: VFileName and the RunTime full paths.
#include <windows.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "fs/RunTimePath.h"
#include "fs/VFile.h"
#include "fs/VFileName.h"
#include "runtime/Strings.h"
#include "runtime/vexception.h"
#include "support/Failures.h"
#include "support/Scratch.h"

namespace {

struct Case {
  const wchar_t* input;
  const wchar_t* expected;
};

struct PairCase {
  const wchar_t* first;
  const wchar_t* second;
  const wchar_t* expected;
};

std::string utf8(const std::wstring& text) { return cstr(text, CP_UTF8); }

// The prefix switches off the system's own handling of "." and "..", so a drive path is resolved
// first and prefixed afterwards: "C:\a\..\b" becomes "\\?\C:\b". A bare "C:" is taken as the root
// and gains its backslash. Server and relative paths come back exactly as given, with even their
// ".." left in place.
TEST(VFileName, toExtendedPath) {
  const Case cases[] = {
      {L"C:", L"\\\\?\\C:\\"},
      {L"C:\\a\\..\\b", L"\\\\?\\C:\\b"},
      {L"\\\\server\\share\\..\\x", L"\\\\server\\share\\..\\x"},
      {L"a\\..\\b", L"a\\..\\b"},
  };
  for (const Case& c : cases) EXPECT_EQ(VFileName::toExtendedPath(c.input), c.expected) << utf8(c.input);
}

// Leading separators in the second part do not jump to the drive's root: "C:\a" with "\b" gives
// "C:\a\b". Only a second part with its own drive replaces the first. An empty second part leaves
// the first as it is, trailing backslash included.
TEST(VFileName, combine) {
  const PairCase cases[] = {
      {L"C:\\a", L"\\b", L"C:\\a\\b"},
      {L"C:\\a", L"//\\b", L"C:\\a\\b"},
      {L"C:\\a", L"D:\\b", L"D:\\b"},
      {L"C:\\a", L"b\\..\\c\\.\\d", L"C:\\a\\c\\d"},
      {L"C:", L"x", L"C:\\x"},
      {L"C:\\a\\", L"", L"C:\\a\\"},
      {L"\\\\server\\share", L"x", L"\\\\server\\share\\x"},
  };
  for (const PairCase& c : cases)
    EXPECT_EQ(VFileName::combine(c.first, c.second), c.expected) << utf8(c.first) << " + " << utf8(c.second);
}

TEST(VFileName, combineFailureNamesTheArgumentsAsPassed) {
  // 40000 characters exceed the 32767 that Windows allows for an extended path, so the platform
  // call has to fail.
  const std::wstring tooLong(40000, L'x');
  try {
    VFileName::combine(L"C:\\a", tooLong);
    FAIL() << "no exception";
  } catch (const vexception& e) {
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // "starts with" check. The digits after "0x" are left open.
    EXPECT_EQ(e.message().rfind(L"PathAllocCombine(C:\\a, " + tooLong + L") failed: error code 0x", 0), 0u);
    ASSERT_EQ(e.trace().size(), 1u);
    EXPECT_EQ(e.trace()[0].function, "VFileName::combine");
  }
}

// A root is its own parent, so walking upwards settles at "C:\" and never yields a bare "C:" or an
// empty text. The input is also normalised on the way: slashes are turned, dots resolved and the
// extended prefix dropped.
TEST(VFileName, removeFileSpec) {
  const Case cases[] = {
      {L"C:\\a\\b.txt", L"C:\\a"},
      {L"C:\\a", L"C:\\"},
      {L"C:\\", L"C:\\"},
      {L"C:", L"C:\\"},
      {L"C:/a/./b/../c.txt", L"C:\\a"},
      {L"\\\\?\\C:\\a\\b", L"C:\\a"},
      {L"a\\b", L"a"},
  };
  for (const Case& c : cases) EXPECT_EQ(VFileName::removeFileSpec(c.input), c.expected) << utf8(c.input);
}

TEST(VFileName, removeFileSpecFailureNamesThePath) {
  const std::wstring tooLong = L"C:\\" + std::wstring(40000, L'x');
  try {
    VFileName::removeFileSpec(tooLong);
    FAIL() << "no exception";
  } catch (const vexception& e) {
    EXPECT_EQ(e.message().rfind(L"PathCchRemoveFileSpec(" + tooLong + L") failed: error code 0x", 0), 0u);
    EXPECT_EQ(e.trace().at(0).function, "VFileName::removeFileSpec");
  }
}

TEST(VFileName, platformNameRules) {
  EXPECT_EQ(VFileName::fileName(L"C:\\a\\b.txt"), L"b.txt");
  EXPECT_EQ(VFileName::fileName(L"C:/a/b.txt"), L"b.txt");
  EXPECT_EQ(VFileName::fileName(L"b.txt"), L"b.txt");
  EXPECT_EQ(VFileName::extension(L"C:\\a\\x.tar.gz"), L".gz");
  // The dot belongs to the folder "a.b", not to the last component "c", so there is no extension
  // to report or remove.
  EXPECT_EQ(VFileName::extension(L"C:\\a.b\\c"), L"");
  EXPECT_EQ(VFileName::removeExtension(L"C:\\a\\b.txt"), L"C:\\a\\b");
  EXPECT_EQ(VFileName::removeExtension(L"C:\\a.b\\c"), L"C:\\a.b\\c");
  EXPECT_TRUE(VFileName::isPrefix(L"C:\\a", L"C:\\a\\b"));
  // Prefixes are matched by whole components. "C:\ab" begins with the characters of "C:\a" but
  // does not lie below it.
  EXPECT_FALSE(VFileName::isPrefix(L"C:\\a", L"C:\\ab"));
  EXPECT_EQ(VFileName::directory(L"C:\\a\\b.txt"), L"C:\\a");
  EXPECT_EQ(VFileName::directory(L"C:\\a\\\\/b.txt"), L"C:\\a");
}

// Case, slash direction, the extended prefix and trailing separators make no difference, so the
// second pair gives 0. The other results tell relations apart: 1 for a path below the other one, 4
// for two different names under the same root.
TEST(VFileName, compare) {
  EXPECT_EQ(VFileName::compare(L"C:\\A\\b", L"c:/a"), 1);
  EXPECT_EQ(VFileName::compare(L"\\\\?\\C:\\a", L"C:\\a\\\\"), 0);
  EXPECT_EQ(VFileName::compare(L"C:\\ab", L"C:\\b"), 4);
}

// A console name is special only while the base is empty, and it then keeps the caller's spelling.
// With a base it is joined like an ordinary file name.
TEST(RunTimePath, consoleNamesWithoutBaseComeBackUnchanged) {
  EXPECT_EQ(RunTime::fullPath(L"", L"conout$"), L"conout$");
  EXPECT_EQ(RunTime::fullPath(L"", L"CONIN$"), L"CONIN$");
  EXPECT_EQ(RunTime::fullPath(L"C:\\a", L"conout$"), L"\\\\?\\C:\\a\\conout$");
}

// Drive paths come back resolved and with the extended prefix, server paths without it. A trailing
// separator is dropped except at a root, where "C:" becomes "\\?\C:\".
TEST(RunTimePath, fullPath) {
  const PairCase cases[] = {
      {L"C:\\a", L"b\\..\\c.txt", L"\\\\?\\C:\\a\\c.txt"},
      {L"C:\\a", L"D:\\x", L"\\\\?\\D:\\x"},
      {L"C:\\a\\", L".\\b\\\\c\\", L"\\\\?\\C:\\a\\b\\c"},
      {L"C:\\dir", L"", L"\\\\?\\C:\\dir"},
      {L"C:", L"", L"\\\\?\\C:\\"},
      {L"C:\\a", L"\\\\server\\share\\f", L"\\\\server\\share\\f"},
      {L"\\\\server\\share", L"x", L"\\\\server\\share\\x"},
  };
  for (const PairCase& c : cases)
    EXPECT_EQ(RunTime::fullPath(c.first, c.second), c.expected) << utf8(c.first) << " + " << utf8(c.second);
}

TEST(RunTimePath, fullPathFromTheCurrentDirectory) {
  wchar_t current[MAX_PATH];
  ASSERT_NE(GetCurrentDirectoryW(MAX_PATH, current), 0u);
  EXPECT_EQ(RunTime::currentDirectory(), L"\\\\?\\" + std::wstring(current));
  // fullPath drops a trailing separator except at a root, so one has to be added before the file
  // name is appended.
  EXPECT_EQ(RunTime::fullPath(L"", L"notepad.exe"),
            RunTime::addBackslash(RunTime::fullPath(L"", L".")) + L"notepad.exe");
}

TEST(RunTimePath, currentDirectoryLongerThanTheFirstBuffer) {
  ScratchFolder folder;
  // The two components alone take 401 characters, well beyond MAX_PATH, so a buffer of that size
  // cannot hold the result. Creating such a folder needs the extended prefix for the same reason.
  const std::wstring deep = folder / std::wstring(200, L'd') + L"\\" + std::wstring(200, L'e');
  std::filesystem::create_directories(L"\\\\?\\" + deep);
  wchar_t previous[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, previous);
  if (!SetCurrentDirectoryW(deep.c_str())) GTEST_SKIP() << "the platform refuses a current directory this long";
  const std::wstring current = RunTime::currentDirectory();
  // The old directory is restored before the scratch folder goes out of scope, because Windows
  // does not let a process's current directory be removed.
  SetCurrentDirectoryW(previous);
  EXPECT_EQ(current, L"\\\\?\\" + deep);
}

TEST(RunTimePath, fullPathErrors) {
  EXPECT_EQ(failureText([] { RunTime::fullPath(L"", L""); }).rfind("Empty input path: (87) ", 0), 0u);
  // Climbing above the root is an error and is not clamped to the root. In the next line the first
  // ".." reaches "C:\" and the second would leave it; the message shows the base without its
  // extended prefix.
  EXPECT_EQ(failureText([] { RunTime::fullPath(L"C:\\", L".."); }), "Invalid input path (C:\\) + (..)");
  EXPECT_EQ(failureText([] { RunTime::fullPath(L"\\\\?\\C:\\a", L"..\\.."); }), "Invalid input path (C:\\a) + (..\\..)");
}

TEST(RunTimePath, equalNoCase) {
  EXPECT_TRUE(RunTime::equalNoCase(L"Con\u00C9out$", L"CON\u00E9OUT$"));
  EXPECT_FALSE(RunTime::equalNoCase(L"abc", L"abd"));
  EXPECT_FALSE(RunTime::equalNoCase(L"abc", L"abcd"));
  EXPECT_TRUE(RunTime::equalNoCase(L"", L""));
}

// Accepts 36 characters in groups of 8-4-4-4-12 with hyphens at 8, 13, 18 and 23. Hexadecimal
// letters must be lower case, and braces are not allowed.
bool isGuidText(const std::wstring& text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    const wchar_t c = text[i];
    if (hyphen ? c != L'-' : !((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'))) return false;
  }
  return true;
}

TEST(RunTimePath, newGuidStringFollowsTheFlag) {
  const std::wstring sequential = RunTime::newGuidString(false), random = RunTime::newGuidString(true);
  EXPECT_TRUE(isGuidText(sequential)) << utf8(sequential);
  EXPECT_TRUE(isGuidText(random)) << utf8(random);
  // Index 14 is the first digit of the third group, where a GUID keeps its version.
  EXPECT_EQ(sequential[14], L'1') << "time-based version";
  EXPECT_EQ(random[14], L'4') << "random version";
  EXPECT_NE(RunTime::newGuidString(false), sequential);
}

TEST(RunTimePath, sequentialGuidCarriesTheCurrentTime) {
  const std::wstring text = RunTime::newGuidString(false);
  // A version 1 GUID stores its 60-bit time with the lowest part first: 32 bits in the first
  // group, 16 in the second and 12 in the third. The third part is read from index 15 to step over
  // the version digit at 14.
  const uint64_t low = std::stoull(text.substr(0, 8), nullptr, 16), mid = std::stoull(text.substr(9, 4), nullptr, 16),
                 high = std::stoull(text.substr(15, 3), nullptr, 16);
  const uint64_t sinceGregorianReform = (high << 48) | (mid << 32) | low;
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const uint64_t fileTime = (uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  // Both clocks count 100 ns ticks, but the GUID's starts on 15 October 1582 and FILETIME on 1
  // January 1601, 6653 days later. A day has 86400 seconds of 10,000,000 ticks each.
  const uint64_t days1582To1601 = 6653, ticksPerDay = 864000000000ull;
  // The clock is read after the GUID was made, so the unsigned difference may wrap. The cast turns
  // it into a small negative number.
  const int64_t skew = int64_t(sinceGregorianReform - days1582To1601 * ticksPerDay - fileTime);
  EXPECT_LT(skew < 0 ? -skew : skew, 600000000) << "within a minute";
  EXPECT_NE(std::wstring(L"89ab").find(text[19]), std::wstring::npos) << "RFC 4122 variant";
}

TEST(RunTimePath, tempNameIsAFreshNameInTheDirectory) {
  ScratchFolder folder;
  CreateDirectoryW((folder / L"sub").c_str(), nullptr);
  const std::wstring directory = L"\\\\?\\" + folder.path() + L"\\sub\\";
  const std::wstring tagged = RunTime::tempName(folder.path(), L"sub", L"bak\\", 0);
  ASSERT_EQ(tagged.rfind(directory + L"{bak-", 0), 0u) << utf8(tagged);
  // "{bak-" takes 5 characters, the GUID 36 and the closing brace 1; the tag's trailing backslash
  // is gone. Without a tag only the two braces are added to the GUID, hence the 38 below.
  EXPECT_EQ(tagged.size(), directory.size() + 5 + 36 + 1);
  EXPECT_TRUE(isGuidText(tagged.substr(directory.size() + 5, 36)));
  EXPECT_EQ(tagged.back(), L'}');
  const std::wstring plain = RunTime::tempName(folder.path(), L"sub", L"", 1);
  EXPECT_EQ(plain.size(), directory.size() + 38);
  EXPECT_TRUE(isGuidText(plain.substr(directory.size() + 1, 36)));
  // tempName only chooses a name and does not create the file.
  EXPECT_FALSE(RunTime::fileExists(tagged));
}

// An attempt argument of 0 still yields a name, as the test before this one shows, while -1 leaves
// nothing to try and raises. The message gives the directory with a closing backslash and without
// the extended prefix.
TEST(RunTimePath, tempNameWithNegativeAttemptsRaises) {
  ScratchFolder folder;
  EXPECT_EQ(failureText([&] { RunTime::tempName(folder.path(), L"", L"x", -1); }),
            "Unable to create temporary name in (" + utf8(folder.path()) + "\\)");
}

}  // namespace
