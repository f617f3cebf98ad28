/*
 * Checks text formatting, code page conversion, date printing and password generation against
 * exact expected values. The tests share no state and can run in any order. Edge cases such as
 * full buffers, empty strings and embedded NULs sit beside the ordinary ones.
 */
#include <windows.h>
#include <gtest/gtest.h>

#include "entry/Password.h"
#include "runtime/DateTime.h"
#include "runtime/Strings.h"
#include "runtime/vexception.h"

namespace {

TEST(Strings, FormatsWideArguments) {
  EXPECT_EQ(formatString(L"%s: (%d) %s", std::wstring(L"disk"), 5, std::wstring(L"full")), L"disk: (5) full");
  EXPECT_EQ(formatString(L"%s|%lu|%08X", L"lit", 4294967295ul, 0xABCu), L"lit|4294967295|00000ABC");
  // The size counts the five digits without a terminator.
  EXPECT_EQ(getFormatStringSize(L"%d", 12345), 5);
}

TEST(Strings, FixedBufferFormattingReportsOverflow) {
  // Six elements hold five digits and the terminator, so 12345 just fits while 123456 would need
  // seven and gives -1.
  wchar_t buffer[6];
  EXPECT_EQ(formatInto(buffer, 6, L"%d", 12345), 5);
  EXPECT_STREQ(buffer, L"12345");
  EXPECT_EQ(formatInto(buffer, 6, L"%d", 123456), -1);
  EXPECT_EQ(formatInto(buffer, 0, L"x"), -1);
}

TEST(Strings, CodePageConversions) {
  EXPECT_EQ(cstr(L"", CP_ACP), "");
  EXPECT_EQ(wstr("", CP_UTF8), L"");
  // U+00E9 takes two bytes in UTF-8, so three characters become five bytes.
  EXPECT_EQ(cstr(L"\u00e9t\u00e9", CP_UTF8), "\xc3\xa9t\xc3\xa9");
  EXPECT_EQ(wstr("\xc3\xa9t\xc3\xa9", CP_UTF8), L"\u00e9t\u00e9");
  EXPECT_EQ(tFromOEM(tToOEM(L"key=value")), L"key=value");
  EXPECT_EQ(tFromOEM(""), L"");
  EXPECT_EQ(tToOEM(L""), "");
  // The explicit length 5 keeps the NUL and what follows; a conversion that stopped at the NUL
  // would return just "ab".
  EXPECT_EQ(tFromOEM(std::string("ab\0cd", 5)), std::wstring(L"ab\0cd", 5));
  EXPECT_EQ(tToOEM(std::wstring(L"ab\0cd", 5)), std::string("ab\0cd", 5));
  EXPECT_THROW(cstr(L"x", 12345), vosexception);
}

TEST(DateTime, PrintsAndCompares) {
  // The day of the week, 3, stands between month and day, as in SYSTEMTIME.
  const VDateTime t{2024, 1, 3, 31, 14, 5, 9, 42};
  EXPECT_EQ(t.toString(L"/"), L"2024/01/31 14:05:09.042");
  EXPECT_EQ(t.dateString(), L"20240131");
  EXPECT_EQ(t.timeString(), L"14:05:09");
  VDateTime later = t;
  later.millisecond = 43;
  // Differs from t's 3 to show that comparison ignores the weekday.
  later.dayOfWeek = 0;
  EXPECT_TRUE(t < later);
  later.millisecond = 42;
  EXPECT_TRUE(t == later);
  FILETIME epoch{0, 0};
  EXPECT_EQ(VDateTime::fromFileTime(epoch).toString(L"-"), L"1601-01-01 00:00:00.000");
}

TEST(Password, TwelveCharactersFourOfEachClassAndFreshEachTime) {
  const std::wstring first = generatePassword(12);
  ASSERT_EQ(first.size(), 12u);
  int digits = 0, upper = 0, lower = 0;
  for (wchar_t c : first) {
    digits += c >= L'0' && c <= L'9';
    upper += c >= L'A' && c <= L'Z';
    lower += c >= L'a' && c <= L'z';
  }
  // Four of each class add up to the length of 12, which leaves no room for other characters.
  EXPECT_EQ(digits, 4);
  EXPECT_EQ(upper, 4);
  EXPECT_EQ(lower, 4);
  EXPECT_NE(first, generatePassword(12));
}

}  // namespace
