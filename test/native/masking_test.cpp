#include <gtest/gtest.h>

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

}  // namespace
