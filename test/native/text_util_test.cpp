#include <gtest/gtest.h>

#include "installer/text/MessageTemplate.h"
#include "runtime/text/TextUtil.h"

namespace {

TEST(Split, EmptyTokensEveryNDelimiters) {
  // With 1, the second comma of "a,,b" yields an empty token; with 0 it yields none. With 2, two
  // leading commas yield one empty token and a single trailing comma none.
  struct Case {
    std::wstring text;
    unsigned emptyEvery;
    std::vector<std::wstring> tokens;
  } cases[] = {
      {L"a,,b", 1, {L"a", L"", L"b"}},
      {L"a,,b", 0, {L"a", L"b"}},
      {L",,a,", 2, {L"", L"a"}},
      {L"", 1, {}},
      {L"abc", 1, {L"abc"}},
  };
  for (const Case& c : cases) {
    std::vector<std::wstring> tokens;
    EXPECT_EQ(split(c.text, L",", c.emptyEvery, tokens), !c.tokens.empty());
    EXPECT_EQ(tokens, c.tokens);
  }
}

TEST(DisplayPath, DropsOnlyTheExtendedLengthPrefix) {
  EXPECT_EQ(displayPath(L"\\??\\C:\\a"), L"\\??\\C:\\a");
  EXPECT_EQ(displayPath(L"\\\\?\\C:\\a"), L"C:\\a");
}

TEST(RuntimeDecimal, ReadsLikeTheCRuntime) {
  // Reading stops at the first character that is no digit, so "0x10" gives 0; values out of range
  // clamp to the int limits.
  struct Case {
    std::wstring text;
    int value;
  } cases[] = {{L"-1", -1},  {L"  42x", 42}, {L"+7", 7}, {L"0x10", 0}, {L"abc", 0},
               {L"", 0},     {L"99999999999", 2147483647}, {L"-99999999999", -2147483647 - 1}};
  for (const Case& c : cases) EXPECT_EQ(runtimeDecimal(c.text), c.value);
}

TEST(DwordDecimal, TakesTheWholeRangeAndRefusesWhatLiesBeyond) {
  struct Case {
    std::wstring text;
    bool read;
    uint32_t value;
  } cases[] = {{L"4294967295", true, 0xFFFFFFFFu}, {L"2147483648", true, 0x80000000u}, {L" 7x", true, 7},
               {L"-1", true, 0xFFFFFFFFu},        {L"-2147483648", true, 0x80000000u}, {L"abc", true, 0},
               {L"4294967296", false, 0},         {L"99999999999", false, 0},          {L"-2147483649", false, 0},
               {L"000004294967295", true, 0xFFFFFFFFu}};
  for (const Case& c : cases) {
    uint32_t value = 0x12345678;
    EXPECT_EQ(dwordDecimal(c.text, value), c.read) << c.text.size();
    if (c.read) EXPECT_EQ(value, c.value) << c.text.size();
  }
}

TEST(VerbatimTemplate, EscapesFormatterSyntax) {
  EXPECT_EQ(verbatimTemplate(L"a[6]{x}"), L"a[\\[]6[\\]][\\{]x[\\}]");
  EXPECT_EQ(verbatimTemplate(L"plain"), L"plain");
}

}  // namespace
