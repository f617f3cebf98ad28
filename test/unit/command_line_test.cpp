// The pure command-line splitting against the platform's CommandLineToArgvW, and quoting
// and white space against the platform's own splitting and C runtime.
#include <windows.h>
#include <shellapi.h>
#include <gtest/gtest.h>

#include <cwctype>
#include <random>
#include <string>
#include <vector>

#include "process/text/CommandLine.h"
#include "runtime/text/RuntimeSpace.h"

namespace {

using Arguments = std::vector<std::wstring>;

// Holds the project's own command-line code against Windows as the reference. platformSplit turns
// a line into a vector through CommandLineToArgvW, and the splitting tests compare
// splitCommandLine with it on chosen and on random lines. The quoting test goes the other way:
// what quoteArgument writes must come back unchanged from the platform's splitter. The last test
// compares the white-space table with iswspace for each 16-bit code.
Arguments platformSplit(const std::wstring& line) {
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(line.c_str(), &count);
  if (!argv) ADD_FAILURE() << "CommandLineToArgvW failed with " << GetLastError();
  Arguments arguments(argv, argv + (argv ? count : 0));
  LocalFree(argv);
  return arguments;
}

TEST(SplitCommandLine, SameAsThePlatformOnAwkwardLines) {
  const std::wstring lines[] = {
      L"prog",
      L" ",
      L"\t\t",
      L"  prog a",
      L"\tprog\tb",
      L"\"C:\\Program Files\\x.exe\" a b",
      L"\"a b\"c d",
      L"\"a b\"\"c d",
      L"\"unterminated program",
      L"\"\"",
      L"\"\" a",
      L"a\"b c\" d",
      L"C:\\dir\\\"x\" y",
      L"C:\\x\\ y\\",
      L"\\\"x y",
      L"p a\\\\b",
      L"p a\\\"b",
      L"p a\\\\\"b\"",
      L"p a\\\\\\\"b",
      L"p \"a\\\\\\\"b\"",
      L"p \"\"",
      L"p \"\" \"\"",
      L"p \"\"\"\"",
      L"p \"\"\"\"\"",
      L"p \"\"\"\"\"\"",
      L"p \"\"\"\"\"\"\" x",
      L"p \"a\"\"b\" c",
      L"p \"a\"\"\"b c\"",
      L"p a\"\"b c",
      L"p a\"\"\"b c",
      L"p \\\"\"\" x",
      L"p \\\\\"\"\" x",
      L"p \"a b",
      L"p \"a \\\"b\\\" c\"",
      L"p a\\",
      L"p \"a\\\\\"",
      L"p \"a\\\"",
      L"p a\tb",
      L"p \"a\tb\"",
      L"p a\nb\rc",
      L"p a\u3000b\u00a0c",
      L"p  a  ",
      L"p \t ",
      L"p a\\ \\b",
      L"p --password=\"my secret\" -v",
      std::wstring(L"p a\0b c", 7),
  };
  // The last line holds a null character at index 3. The platform gets c_str() and so sees only "p
  // a", which means splitCommandLine has to stop at the null too, although the string's size is 7.
  for (const std::wstring& line : lines) EXPECT_EQ(splitCommandLine(line), platformSplit(line)) << line;
}

// Lines of a, backslash, quotation mark, blank and tab only, so that every rule meets every other.
TEST(SplitCommandLine, SameAsThePlatformOnRandomLines) {
  const wchar_t alphabet[] = {L'a', L'\\', L'"', L' ', L'\t'};
  // A fixed seed gives the same 5000 lines on every run, so a failure can be repeated.
  std::mt19937 random(20240531);
  int compared = 0;
  for (int n = 0; n < 5000; ++n) {
    // The program name follows simpler rules than the arguments after it, with no backslash
    // escapes. Odd rounds start with a plain "p " so that the random characters land in the
    // arguments; even rounds let them form the program name as well.
    std::wstring line = n % 2 ? L"p " : L"";
    const size_t length = 1 + random() % 24;
    while (line.size() < length) line += alphabet[random() % 5];
    const Arguments expected = platformSplit(line);
    ASSERT_EQ(splitCommandLine(line), expected) << line;
    // Counts the lines that gave more than a program name, so that the check after the loop fails
    // if the generator ever yields mostly trivial lines.
    compared += expected.size() > 1;
  }
  EXPECT_GT(compared, 4000);
}

TEST(SplitCommandLine, EmptyLineHasNoArguments) {
  wchar_t path[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, path, MAX_PATH), 0u);
  // The one intended difference: for an empty line the platform answers with the path of the
  // running program, while splitCommandLine answers with no arguments.
  EXPECT_EQ(platformSplit(L""), Arguments{path});
  EXPECT_EQ(splitCommandLine(L""), Arguments{});
}

TEST(QuoteArgument, ThePlatformSplitsTheArgumentsBack) {
  const Arguments awkward = {
      L"",       L" ",      L"\t",       L"a b",        L"\"",         L"\"\"",     L"\"\"\"",
      L"a\"b",   L"\\",     L"a\\",      L"a\\\\\\",    L"a b\\",      L"a\\\"b",   L"a\\\\\"b",
      L"\\\"",   L"\"\\",   L"C:\\Program Files\\x\\", L"--password=\"my secret\"", L"x\u3000",
  };
  std::wstring line = L"prog";
  for (const std::wstring& argument : awkward) {
    EXPECT_EQ(platformSplit(L"prog " + quoteArgument(argument)), (Arguments{L"prog", argument})) << argument;
    // Each argument is also appended to one long line, which shows that the quotes and trailing
    // backslashes of one do not spill into the next.
    line += L" " + quoteArgument(argument);
  }
  Arguments expected = {L"prog"};
  expected.insert(expected.end(), awkward.begin(), awkward.end());
  EXPECT_EQ(platformSplit(line), expected);
}

// The native builds classify white space with this table instead of their own C library.
TEST(RuntimeSpace, TableIsTheRuntimesIswspace) {
  // The counter is wider than wchar_t; a 16-bit one would wrap from 0xFFFF to 0 and the loop would
  // not end.
  for (unsigned code = 0; code <= 0xFFFF; ++code) {
    const wchar_t c = static_cast<wchar_t>(code);
    ASSERT_EQ(msvcrtWideSpace(c), std::iswspace(static_cast<wint_t>(c)) != 0) << std::hex << code;
    ASSERT_EQ(isRuntimeSpace(c), msvcrtWideSpace(c)) << std::hex << code;
  }
}

}  // namespace
