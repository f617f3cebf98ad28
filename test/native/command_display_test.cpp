#include <gtest/gtest.h>

#include "process/text/CommandDisplay.h"
#include "process/text/CommandLine.h"

namespace {

std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

TEST(CommandMarkers, EachMarkerHidesItsValueInOrder) {
  const struct {
    std::wstring text, masked;
  } cases[] = {
      {L"a -database-user-password s3cret b", L"a -database-user-password *"},
      {L"a -password=\"s3cret\" b", L"a -password=* b"},
      {L"a -password=s3cret b", L"a -password=* b"},
      {L"a -passwd \"s3cret\" b", L"a -passwd \"*\" b"},
      {L"a -password s3cret\" b", L"a -password *\" b"},
      {L"a plain line", L"a plain line"},
  };
  for (const auto& c : cases) EXPECT_EQ(maskCommandMarkers(c.text), c.masked) << narrow(c.text);
}

// Hiding the markers before splitting as well changes nothing where hiding them after the
// masking of arguments already hid every value.
TEST(CmdDisplayForm, SameAsMaskingArgumentsThenMarkersWhereThatHidesTheValues) {
  const std::wstring lines[] = {
      L"cmd.exe /c echo x",
      L"\"C:\\Program Files\\Tevra\\tool.exe\" -a \"b c\"",
      L"tool.exe -password=\"s3cret\" -x",
      L"tool.exe -password=s3cret -x",
      L"tool.exe --db-password=s3cret -v",
      L"tool.exe -database-user-password s3cret -x",
      L"tool.exe user=a=b pwd=",
  };
  for (const std::wstring& line : lines) {
    EXPECT_EQ(cmdDisplayForm(line), maskCommandMarkers(maskCommandLine(line))) << narrow(line);
    EXPECT_EQ(cmdDisplayForm(line).find(L"s3cret"), std::wstring::npos) << narrow(line);
  }
}

// Splitting drops the quotation marks that "-passwd \"" needs: those values are hidden before.
TEST(CmdDisplayForm, HidesValuesThatSplittingWouldLetThrough) {
  const struct {
    std::wstring line, shown, display;
  } cases[] = {
      {L"tool.exe -passwd \"s3cret\" -x", L"tool.exe -passwd * -x", L"tool.exe -passwd * -x"},
      {L"tool.exe -passwd \"s3cret\"", L"tool.exe -passwd *", L"tool.exe -passwd *"},
  };
  // A value with blanks is quoted again and would be hidden afterwards too; hidden first, its
  // star comes out without the quotation marks.
  EXPECT_EQ(cmdDisplayForm(L"tool.exe -passwd \"s3cret words\" -x"), L"tool.exe -passwd * -x");
  for (const auto& c : cases) {
    EXPECT_NE(maskCommandMarkers(maskCommandLine(c.line)).find(L"s3cret"), std::wstring::npos) << narrow(c.line);
    EXPECT_EQ(shownCommandLine(c.line), c.shown) << narrow(c.line);
    EXPECT_EQ(cmdDisplayForm(c.line), c.display) << narrow(c.line);
  }
}

// A value given as the argument after a marker's name is hidden as an argument, so that its
// quotation marks cannot pair up with those of other arguments.
TEST(CmdDisplayForm, QuotedValuesNeverPairUpWithOtherArguments) {
  const std::wstring lines[] = {
      L"cmd.exe /c rem -password \"q1\" \"--db-password=q2 q3\"",
      L"cmd.exe /c rem -password \"q1\" -x \"pwd=q2 q3\"",
      L"tool.exe -database-user-password \"q1 q2\" -passwd q3 -password \"q4\"",
  };
  for (const std::wstring& line : lines) {
    for (const std::wstring& shown : {shownCommandLine(line), cmdDisplayForm(line)})
      for (const wchar_t* secret : {L"q1", L"q2", L"q3", L"q4"})
        EXPECT_EQ(shown.find(secret), std::wstring::npos) << narrow(line) << " -> " << narrow(shown);
  }
  EXPECT_EQ(cmdDisplayForm(L"cmd.exe /c rem -password \"q1\" \"--db-password=q2 q3\""),
            L"cmd.exe /c rem -password *\"--db-password=*");
}

// A parameter piece quoted whole holds the name and its value in one argument.
TEST(ShownCommandLine, HidesAValueInsideTheArgumentOfItsName) {
  const struct {
    std::wstring line, shown;
  } cases[] = {
      {L"php.exe \"-passwd \\\"q1 q2\\\"\"", L"php.exe \"-passwd *\""},
      {L"php.exe \"-passwd q1\"", L"php.exe \"-passwd *\""},
      // A name holding "password" is quoted once more, as by maskCommandLine.
      {L"php.exe \"-password se'q1\"", L"php.exe \"\\\"-password *\\\"\""},
      {L"php.exe \"-database-user-password\tq1\"", L"php.exe \"\\\"-database-user-password *\\\"\""},
      {L"php.exe -passwd=q1", L"php.exe \"-passwd=*\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shownCommandLine(c.line), c.shown) << narrow(c.line);
    EXPECT_EQ(cmdDisplayForm(c.line).find(L"q1"), std::wstring::npos) << narrow(c.line);
  }
  EXPECT_EQ(shownCommandLine(L"php.exe -passwdq1 -password"), L"php.exe -passwdq1 -password");
}

TEST(ShownCommandLine, IsTheMaskedLineWhereNoMarkerIsPresent) {
  for (const std::wstring line : {L"tool.exe --db-pwd=s3cret -v", L"\"C:\\a b\\t.exe\" x=y", L"t.exe \"\""})
    EXPECT_EQ(shownCommandLine(line), maskCommandLine(line)) << narrow(line);
  EXPECT_EQ(shownCommandLine(L"tool.exe -password=\"s3cret\" -x"), L"tool.exe \"-password=*\" -x");
}

}  // namespace
