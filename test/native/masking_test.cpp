#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "entry/text/Masking.h"

namespace {

TEST(MaskDelimited, HidesEachValueUpToTheClosingMarker) {
  struct Case {
    std::wstring text, opening, closing, masked;
  } cases[] = {
      {L"-password=\"secret\" -x", L"-password=\"", L"\"", L"-password=\"*\" -x"},
      // The search for the closing marker starts after the value's first character.
      {L"-password=\"\" z\"", L"-password=\"", L"\"", L"-password=\"*\""},
      {L"a -password=secret b", L"-password=", L" ", L"a -password=* b"},
      {L"x -passwd \"s\" y", L"-passwd \"", L"\"", L"x -passwd \"*\" y"},
      {L"no marker here", L"-password=", L" ", L"no marker here"},
      {L"a -password=secret", L"-password=", L" ", L"a -password=*"},
      {L"-password=", L"-password=", L" ", L"-password=*"},
      {L"-password=a b -password=c d", L"-password=", L" ", L"-password=* b -password=* d"},
  };
  for (const Case& c : cases) EXPECT_EQ(maskDelimited(c.text, c.opening, c.closing), c.masked) << c.text.c_str();
}

TEST(MaskPasswords, HidesEveryKnownPair) {
  struct Case {
    std::wstring text, masked;
  } cases[] = {
      {L"x.exe -password=secret -y", L"x.exe -password=* -y"},
      {L"-password=\"secret\" -x", L"-password=* -x"},
      {L"@@DATABASE_PASSWORD@@=secret,next", L"@@DATABASE_PASSWORD@@=*,next"},
      // Later pairs work on the result of earlier ones: "-password=" hides again up to the blank.
      {L"p=\"&quot;--password=secret&quot;\" y", L"p=\"&quot;--password=* y"},
      {L"tool -passwd &quot;secret&quot; -q", L"tool -passwd &quot;*&quot; -q"},
      {L"tool -passwd \"secret\" -q", L"tool -passwd \"*\" -q"},
      // "-password " (closed by a quotation mark) already matches inside this marker.
      {L"a -database-user-password secret b", L"a -database-user-password *"},
      {L"X_PASSWORD$=secret\"", L"X_PASSWORD$=*\""},
      {L"@@DB_USER_PASSWORD@@=secret\"", L"@@DB_USER_PASSWORD@@=*\""},
      {L"plain text", L"plain text"},
      // Secrets with blanks: stored lists write every quotation mark as "&quot;".
      {L"x.exe -password=&quot;ab secret&quot; -y", L"x.exe -password=* -y"},
      {L"x.exe -password=\"ab secret\" -y", L"x.exe -password=* -y"},
      {L"x.exe -password=&quot;ab secret", L"x.exe -password=*"},
      {L"tool -passwd &quot;ab secret&quot; -q", L"tool -passwd &quot;*&quot; -q"},
      {L"tool -passwd \"ab secret\" -q", L"tool -passwd \"*\" -q"},
  };
  for (const Case& c : cases) {
    const std::wstring masked = maskPasswords(c.text);
    EXPECT_EQ(masked, c.masked) << c.text.c_str();
    EXPECT_EQ(masked.find(L"secret"), std::wstring::npos) << c.text.c_str();
  }
}

TEST(FindUnclosedPasswordMarker, NamesTheMarkerWhoseValueTheMaskingLeavesOpen) {
  struct Case {
    std::wstring text;
    const wchar_t* opening;  // null: nothing after a value is dropped
  } cases[] = {
      {L"x.exe -password=secret -y", nullptr},
      {L"x.exe -password=secret", L"-password="},
      {L"x.exe -password=", L"-password="},
      {L"@@DATABASE_PASSWORD@@=secret,x", nullptr},
      {L"@@DATABASE_PASSWORD@@=secret", L"@@DATABASE_PASSWORD@@="},
      {L"x -passwd &quot;secret", L"-passwd &quot;"},
      // A marker inside a value hidden by an earlier one goes with that value.
      {L"-password=\"x@@DATABASE_PASSWORD@@=y\" z", nullptr},
      {L"-password=-password=-password= ", nullptr},
      // The first marker left open in the order of the masking, not in the text.
      {L"@@DATABASE_PASSWORD@@=a -password=&quot;b", L"-password=&quot;"},
  };
  for (const Case& c : cases) {
    const PasswordMarker* marker = findUnclosedPasswordMarker(c.text);
    EXPECT_EQ(marker ? std::wstring(marker->opening) : L"(none)", c.opening ? c.opening : L"(none)") << c.text.c_str();
  }
}

// A marker is named exactly when the masking drops text: a character after every marker
// and closing marker survives the masking only when no value is left open.
TEST(FindUnclosedPasswordMarker, ReportsExactlyWhenTheMaskingDropsText) {
  const std::vector<std::wstring> tokens = {
      L"-password=", L"-password=\"", L"-password=&quot;", L"&quot;--password=", L"-passwd \"", L"-passwd &quot;",
      L"-password ", L",-password,", L"-database-user-password ", L"X_PASSWORD$=", L"@@DATABASE_PASSWORD@@=",
      L"@@DB_USER_PASSWORD@@=", L"\"", L"&quot;", L" ", L",", L"x", L"&", L"-"};
  const wchar_t kLast = L'\x1';
  std::mt19937 random(14);
  for (int n = 0; n < 20000; ++n) {
    std::wstring text;
    for (size_t count = random() % 12; count > 0; --count) text += tokens[random() % tokens.size()];
    const bool dropped = maskPasswords(text + kLast).back() != kLast;
    EXPECT_EQ(findUnclosedPasswordMarker(text) != nullptr, dropped) << text.c_str();
  }
}

TEST(FindUnclosedPasswordMarker, ManyMarkersInOneValue) {
  std::wstring text;
  for (int n = 0; n < 110000; ++n) text += L"-password=";
  EXPECT_EQ(maskPasswords(text + L" "), L"-password=* ");
  EXPECT_EQ(findUnclosedPasswordMarker(text + L" "), nullptr);
  ASSERT_NE(findUnclosedPasswordMarker(text), nullptr);
  EXPECT_EQ(std::wstring(findUnclosedPasswordMarker(text)->opening), L"-password=");
}

}  // namespace
