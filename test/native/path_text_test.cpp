// The pure path work, natively: normalisation, comparison, trimming and the full-path walk.
#include <gtest/gtest.h>

#include <string>

#include "fs/text/PathText.h"

namespace {

// Input and expected result of the functions that turn one path into another.
struct TextCase {
  const wchar_t* input;
  const wchar_t* expected;
};

// A ".." removes the component before it, or stays if none is left: in "a\..\..\b" the first
// removes "a" and the second remains. The drive counts as a component, so "C:\.." becomes empty.
// The "\\?\" and "\\.\" starts are kept, but a server path comes out with one leading backslash.
TEST(PathText, normalizePathResolvesDotsAndUnifiesSeparators) {
  const TextCase cases[] = {
      {L"C:/a/./b/../c/", L"C:\\a\\c\\"},
      {L"..\\x", L"..\\x"},
      {L"a\\..\\..\\b", L"..\\b"},
      {L"..\\..\\a", L"..\\..\\a"},
      {L"C:\\..", L""},
      {L"\\\\server\\share\\x", L"\\server\\share\\x"},
      {L"\\\\?\\C:\\a\\..\\b", L"\\\\?\\C:\\b"},
      {L"\\\\.\\pipe\\x\\.\\y", L"\\\\.\\pipe\\x\\y"},
      {L"\\", L"\\"},
      {L"a\\", L"a\\"},
      {L"", L""},
      {L"C:\\a\\...\\.b", L"C:\\a\\...\\.b"},
  };
  for (const TextCase& c : cases) EXPECT_EQ(pathtext::normalizePath(c.input), c.expected) << c.input;
}

// Drive paths are normalised as well as prefixed, and a bare "C:" gains its root backslash. Other
// inputs come back untouched, even with ".." inside.
TEST(PathText, toExtendedPathPrefixesDrivePathsOnly) {
  const TextCase cases[] = {
      {L"C:", L"\\\\?\\C:\\"},
      {L"C:\\a\\.\\b", L"\\\\?\\C:\\a\\b"},
      {L"C:/a/", L"\\\\?\\C:\\a\\"},
      {L"\\\\server\\share\\..\\x", L"\\\\server\\share\\..\\x"},
      {L"a\\..\\b", L"a\\..\\b"},
      {L"C", L"C"},
  };
  for (const TextCase& c : cases) EXPECT_EQ(pathtext::toExtendedPath(c.input), c.expected) << c.input;
}

TEST(PathText, prefixesAndSeparators) {
  EXPECT_EQ(pathtext::stripExtendedPrefix(L"\\\\?\\C:\\a"), L"C:\\a");
  EXPECT_EQ(pathtext::stripExtendedPrefix(L"\\??\\C:\\a"), L"C:\\a");
  EXPECT_EQ(pathtext::stripExtendedPrefix(L"\\\\.\\pipe"), L"\\\\.\\pipe");
  EXPECT_EQ(pathtext::addBackslash(L""), L"\\");
  EXPECT_EQ(pathtext::addBackslash(L"C:\\a"), L"C:\\a\\");
  EXPECT_EQ(pathtext::addBackslash(L"C:\\a\\"), L"C:\\a\\");
  EXPECT_EQ(pathtext::addBackslash(L"C:/a/"), L"C:/a/\\");
  EXPECT_EQ(pathtext::removeTrailingSeparators(L"C:\\a\\/\\"), L"C:\\a");
  EXPECT_EQ(pathtext::removeTrailingSeparators(L"\\/\\"), L"");
  EXPECT_EQ(pathtext::removeLeadingSeparators(L"\\/b\\"), L"b\\");
}

// The expected value is a code, not a sign: 0 equal, 1 if b is a parent of a, 2 if a is a parent
// of b, 3 if a orders before b, 4 if after.
struct CompareCase {
  const wchar_t* a;
  const wchar_t* b;
  int expected;
};

// Case, extended prefixes and repeated or trailing separators do not count. At the first differing
// component the shorter one orders first, and letters decide only at equal length: "ab" against
// "b" gives 4 although 'a' comes before 'b'.
TEST(PathText, compareIsComponentWise) {
  const CompareCase cases[] = {
      {L"C:\\A\\b", L"c:/a", 1},
      {L"c:/a", L"C:\\A\\b", 2},
      {L"\\\\?\\C:\\a", L"C:\\a\\\\", 0},
      {L"\\??\\C:\\a", L"\\\\?\\c:\\A", 0},
      {L"C:\\ab", L"C:\\b", 4},
      {L"C:\\b", L"C:\\ab", 3},
      {L"C:\\a", L"C:\\b", 3},
      {L"C:\\b\\x", L"C:\\a\\x", 4},
      {L"C:\\a\\\\\\b", L"C:/a/b/", 0},
      {L"C:\\ab", L"C:\\a\\b", 4},
      {L"", L"", 0},
      {L"", L"C:", 2},
  };
  for (const CompareCase& c : cases) EXPECT_EQ(pathtext::compare(c.a, c.b), c.expected) << c.a << L" vs " << c.b;
}

// The result is how many characters to keep. "C:\dir\." has 8 and keeps 6, losing the dot and then
// the separator. A lone "\" keeps 1, and "\." stays whole. A ".." component and a dot that ends a
// name are not cut.
TEST(PathText, trimmedLengthDropsSeparatorsAndDotTails) {
  const struct {
    const wchar_t* path;
    size_t expected;
  } cases[] = {
      {L"", 0},        {L"\\", 1},         {L"C:\\dir\\.", 6}, {L"C:\\dir\\\\", 6}, {L"C:\\dir\\.\\.\\", 6},
      {L"\\\\", 1},    {L"\\.", 2},        {L"C:\\dir\\..", 9}, {L"C:\\dir.", 7},    {L"\\\\?\\C:\\", 6},
      {L"a\\.", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(pathtext::trimmedLength(c.path), c.expected) << c.path;
}

// A fixed directory, so that cases with an empty base do not depend on where the test runs.
std::wstring fakeCurrentDirectory() { return L"\\\\?\\D:\\work"; }

// The refusal test leaves expected null and does not read it.
struct FullPathCase {
  const wchar_t* base;
  const wchar_t* relative;
  const wchar_t* expected;
};

// The relative part is applied to the base one component at a time: "b\..\c.txt" adds "b", drops
// it and adds "c.txt". A drive or server path replaces the base, but a single leading backslash
// does not, so "\b" lands below "C:\a". Drive results carry the extended prefix, server results do
// not.
TEST(PathText, fullPathWalk) {
  const FullPathCase cases[] = {
      {L"C:\\a", L"b\\..\\c.txt", L"\\\\?\\C:\\a\\c.txt"},
      {L"C:\\a", L"D:\\x", L"\\\\?\\D:\\x"},
      {L"C:\\a\\", L".\\b\\\\c\\", L"\\\\?\\C:\\a\\b\\c"},
      {L"C:\\dir", L"", L"\\\\?\\C:\\dir"},
      {L"C:", L"", L"\\\\?\\C:\\"},
      {L"C:\\a", L"..", L"\\\\?\\C:\\"},
      {L"C:\\a", L"\\\\server\\share\\f", L"\\\\server\\share\\f"},
      {L"C:\\a", L"\\\\server\\share\\f\\.", L"\\\\server\\share\\f"},
      {L"\\\\server\\share", L"x", L"\\\\server\\share\\x"},
      {L"C:\\\\a//b", L"c", L"\\\\?\\C:\\a\\b\\c"},
      {L"\\\\?\\C:\\a", L"b/./c", L"\\\\?\\C:\\a\\b\\c"},
      {L"C:\\a", L"\\b", L"\\\\?\\C:\\a\\b"},
      {L"C:\\a", L"...\\.x\\x..", L"\\\\?\\C:\\a\\...\\.x\\x.."},
      {L"C:\\a", L"b\\.", L"\\\\?\\C:\\a\\b"},
      {L"", L"notepad.exe", L"\\\\?\\D:\\work\\notepad.exe"},
      {L"", L"..\\x", L"\\\\?\\D:\\x"},
  };
  for (const FullPathCase& c : cases) {
    const std::optional<std::wstring> result = pathtext::fullPath(c.base, c.relative, fakeCurrentDirectory);
    // Reading an empty optional is undefined, so a refused path ends the test here.
    ASSERT_TRUE(result.has_value()) << c.base << L" + " << c.relative;
    EXPECT_EQ(*result, c.expected) << c.base << L" + " << c.relative;
  }
}

// From "C:\a" the first ".." reaches the root and the second has nothing to remove, so the result
// is empty rather than stopping at the root.
TEST(PathText, fullPathRefusesToClimbAboveTheRoot) {
  const FullPathCase cases[] = {
      {L"C:\\", L"..", nullptr},
      {L"C:\\a", L"..\\..", nullptr},
      {L"\\\\server\\share", L"..\\..", nullptr},
      {L"", L"..\\..\\..", nullptr},
  };
  for (const FullPathCase& c : cases)
    EXPECT_FALSE(pathtext::fullPath(c.base, c.relative, fakeCurrentDirectory).has_value()) << c.base << L" + " << c.relative;
}

TEST(PathText, fullPathAsksForTheCurrentDirectoryOnlyWhenNeeded) {
  int asked = 0;
  const auto counting = [&] {
    ++asked;
    return std::wstring(L"\\\\?\\D:\\work");
  };
  // Even with an empty base, a relative part that names its own drive needs no current directory.
  pathtext::fullPath(L"", L"C:\\x", counting);
  pathtext::fullPath(L"C:\\a", L"x", counting);
  EXPECT_EQ(asked, 0);
  pathtext::fullPath(L"", L"x", counting);
  EXPECT_EQ(asked, 1);
}

TEST(PathText, isAbsolutePathNeedsADriveAndItsRootOrAShare) {
  struct Case {
    const wchar_t* path;
    bool absolute;
  } cases[] = {
      {L"C:\\Tevra", true},  {L"z:/panel", true},     {L"C:\\", true},        {L"\\\\server\\share", true},
      {L"\\\\?\\C:\\x", true}, {L"//server/share", true}, {L"", false},           {L"C:", false},
      {L"C:panel", false},    {L"\\panel", false},    {L"/panel", false},       {L"panel\\root", false},
      {L".\\root", false},   {L"1:\\x", false},      {L"\u00c4:\\x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(pathtext::isAbsolutePath(c.path), c.absolute) << c.path;
}

// Trailing separators and dot tails are cut from the name before it goes between the braces, as
// they would split the result into components. An empty name also drops the hyphen.
TEST(PathText, tempCandidate) {
  EXPECT_EQ(pathtext::tempCandidate(L"\\\\?\\C:\\t\\", L"bak\\", L"g"), L"\\\\?\\C:\\t\\{bak-g}");
  EXPECT_EQ(pathtext::tempCandidate(L"\\\\?\\C:\\t\\", L"x\\.", L"g"), L"\\\\?\\C:\\t\\{x-g}");
  EXPECT_EQ(pathtext::tempCandidate(L"\\\\?\\C:\\t\\", L"", L"g"), L"\\\\?\\C:\\t\\{g}");
}

}  // namespace
