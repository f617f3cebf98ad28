/*
 * Checks the three steps that a command line goes through: quoting single arguments, splitting a
 * line and masking password values for display. Quoting and splitting have to be inverses, so the
 * awkward arguments are sent through both, alone and together. Masking splits the line, hides
 * values and quotes the result again, which is why a masked line can differ from its source in
 * blanks and quotation marks.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process/text/CommandLine.h"

namespace {

using Arguments = std::vector<std::wstring>;

TEST(QuoteArgument, QuotesOnlyWhatNeedsIt) {
  struct Case {
    std::wstring argument, quoted;
  } cases[] = {
      {L"abc", L"abc"},
      {L"C:\\dir\\file.txt", L"C:\\dir\\file.txt"},
      {L"a\\\\b\\", L"a\\\\b\\"},
      {L"", L"\"\""},
      {L"a b", L"\"a b\""},
      {L"a=b", L"\"a=b\""},
      {L"a\"b", L"\"a\\\"b\""},
      {L"C:\\Program Files\\x\\", L"\"C:\\Program Files\\x\\\\\""},
      {L"a\\\\\"b", L"\"a\\\\\\\\\\\"b\""},
      {L"a\\b c", L"\"a\\b c\""},
      {L"\t", L"\"\t\""},
      {L"x\u3000y", L"\"x\u3000y\""},
      {L"x\u00e9\u0085y", L"x\u00e9\u0085y"},
  };
  for (const Case& c : cases) EXPECT_EQ(quoteArgument(c.argument), c.quoted) << c.argument;
  // These characters force quotes although splitting would not need them.
  for (wchar_t special : std::wstring(L"\"&<>()[]{}^=;!'+,`~|")) {
    const std::wstring argument = std::wstring(L"a") + special;
    EXPECT_EQ(quoteArgument(argument).front(), L'"') << argument;
  }
}

TEST(QuoteArgument, SplittingGivesTheArgumentsBack) {
  const Arguments awkward = {
      L"",          L" ",         L"\t",          L"a b",         L"a\tb",        L"\"",
      L"\"\"",      L"\"\"\"",    L"a\"b",        L"\"a b\"",     L"\\",          L"\\\\",
      L"a\\",       L"a\\\\\\",   L"a b\\",       L"a\\\"b",      L"a\\\\\"b",    L"a\\\\\\\"b",
      L"\\\"",      L"\"\\",      L"C:\\Program Files\\x\\",    L"--password=\"my secret\"",
      L"a\nb",      L"x\u3000",   L"=",           L"^&|<>",       L"  lead and trail  ",
  };
  for (const std::wstring& argument : awkward)
    EXPECT_EQ(splitCommandLine(L"prog " + quoteArgument(argument)), (Arguments{L"prog", argument})) << argument;
  // Joining all the arguments shows that none of them leaks into the next, as an unclosed
  // quotation mark or a stray backslash would cause.
  std::wstring line = L"prog";
  for (const std::wstring& argument : awkward) line += L" " + quoteArgument(argument);
  Arguments expected = {L"prog"};
  expected.insert(expected.end(), awkward.begin(), awkward.end());
  EXPECT_EQ(splitCommandLine(line), expected);
}

// The platform's rules; the unit tests under Wine compare them with CommandLineToArgvW itself.
TEST(SplitCommandLine, FollowsThePlatformsRules) {
  // The first word has its own rules: a leading blank makes it empty, and a quotation mark inside
  // it is literal. Later, three backslashes and a quotation mark give \" while two give one
  // backslash and end the quotes. A doubled mark inside quotes gives one mark and ends them, so
  // the next mark opens them again: "a""b" c is the single argument a"b c. A NUL ends the line.
  struct Case {
    std::wstring line;
    Arguments arguments;
  } cases[] = {
      {L"", {}},
      {L" ", {L""}},
      {L"  a  b  ", {L"", L"a", L"b"}},
      {L"\"C:\\Program Files\\x.exe\" -v", {L"C:\\Program Files\\x.exe", L"-v"}},
      {L"\"a b\"c d", {L"a b", L"c", L"d"}},
      {L"a\"b c\" d", {L"a\"b", L"c d"}},
      {L"C:\\x\\ y\\", {L"C:\\x\\", L"y\\"}},
      {L"p a\\\\\\\"b \"c\\\\\" d", {L"p", L"a\\\"b", L"c\\", L"d"}},
      {L"p \"a\"\"b\" c", {L"p", L"a\"b c"}},
      {L"p \"a\"\"\"b c\"", {L"p", L"a\"b c"}},
      {L"p a\"\"b c", {L"p", L"ab", L"c"}},
      {L"p a\nb\u3000c", {L"p", L"a\nb\u3000c"}},
      {L"p \"open", {L"p", L"open"}},
      {std::wstring(L"p a\0b c", 7), {L"p", L"a"}},
  };
  for (const Case& c : cases) EXPECT_EQ(splitCommandLine(c.line), c.arguments) << c.line;
}

// An argument is cut at each =, empty parts are dropped and every part after a password name
// becomes a star: pwd=secret=secret gives pwd=*=*. Names match in lower case only, and a value
// given as the next argument stays as it is.
TEST(MaskCommandLine, HidesTheValuesOfPasswordArguments) {
  struct Case {
    std::wstring line, masked;
  } cases[] = {
      {L"tool.exe --db-password=secret -v", L"tool.exe \"--db-password=*\" -v"},
      {L"tool.exe user=a=b", L"tool.exe \"user=a=b\""},
      {L"tool.exe pwd=", L"tool.exe pwd"},
      {L"tool.exe pwd=secret=secret", L"tool.exe \"pwd=*=*\""},
      {L"tool.exe =pwd==secret", L"tool.exe \"pwd=*\""},
      {L"tool.exe \"--password=my secret\" -v", L"tool.exe \"--password=*\" -v"},
      {L"tool.exe --password=\"my secret\" -v", L"tool.exe \"--password=*\" -v"},
      {L"tool.exe \"my pwd=a secret\"", L"tool.exe \"\\\"my pwd\\\"=*\""},
      {L"tool.exe PASSWORD=x", L"tool.exe \"PASSWORD=x\""},
      {L"tool.exe --password secret", L"tool.exe --password secret"},
      {L"\"C:\\Program Files\\tool.exe\"  a\t b", L"\"C:\\Program Files\\tool.exe\" a b"},
      {L"  tool.exe", L"\"\" tool.exe"},
      {L"", L""},
  };
  for (const Case& c : cases) {
    const std::wstring masked = maskCommandLine(c.line);
    EXPECT_EQ(masked, c.masked) << c.line;
    // Only lines where the name and = stand together are checked, since "--password secret" is
    // expected to keep its value.
    if (c.line.find(L"password=") != std::wstring::npos || c.line.find(L"pwd=") != std::wstring::npos)
      EXPECT_EQ(masked.find(L"secret"), std::wstring::npos) << c.line;
  }
}

}  // namespace
