#include <gtest/gtest.h>

#include <random>

#include "process/text/CommandDisplay.h"
#include "process/text/CommandLine.h"

namespace {

std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// The display form as the markers alone make it, after maskCommandLine: the oracle that the
// display form hides at least as much as.
std::wstring markerDisplayForm(const std::wstring& line) { return maskCommandMarkers(maskCommandLine(line)); }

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

// Where the markers after the masking of arguments already hide every value, the display
// form is theirs.
TEST(CmdDisplayForm, SameAsMaskingArgumentsThenMarkersWhereThatHidesTheValues) {
  const std::wstring lines[] = {
      L"cmd.exe /c echo x",
      L"\"C:\\Program Files\\Tevra\\tool.exe\" -a \"b c\"",
      L"tool.exe -password=\"s3cret\" -x",
      L"tool.exe -password=s3cret -x",
      L"tool.exe --db-password=s3cret -v",
      L"tool.exe -database-user-password s3cret -x",
      L"tool.exe user=a=b pwd=",
      L"tool.exe -passwd --db-password s3cret -v",
      L"acchelp.exe \"db-setup -database-user-password s3cret -v\"",
  };
  for (const std::wstring& line : lines) {
    EXPECT_EQ(cmdDisplayForm(line), markerDisplayForm(line)) << narrow(line);
    EXPECT_EQ(cmdDisplayForm(line).find(L"s3cret"), std::wstring::npos) << narrow(line);
  }
}

// Every spelling of a password argument: "password", "passwd" or "pwd" in the name, any case,
// with "-", "--" or "/", joined by "=" or ":" or followed by the value as the next argument,
// also inside an argument quoted whole. The markers alone let each of these through.
TEST(CmdDisplayForm, HidesEverySpellingOfAPasswordArgument) {
  const struct {
    std::wstring line, display;
  } cases[] = {
      {L"x.exe --passwd \"s3cret\" -v", L"x.exe --passwd * -v"},
      {L"x.exe --db-passwd \"s3cret\" -v", L"x.exe --db-passwd * -v"},
      {L"x.exe -passwd \"s3cret\"", L"x.exe -passwd *"},
      {L"x.exe /Password:s3cret -v", L"x.exe /Password:* -v"},
      {L"x.exe -PWD:s3cret -v", L"x.exe -PWD:* -v"},
      {L"x.exe --DB-PASSWORD s3cret -v", L"x.exe --DB-PASSWORD * -v"},
      {L"x.exe /pwd s3cret -v", L"x.exe /pwd * -v"},
      {L"x.exe PWD=s3cret -v", L"x.exe \"PWD=*\" -v"},
      {L"x.exe -passwd=s3cret -v", L"x.exe \"-passwd=*\" -v"},
      {L"x.exe --user-pwd= s3cret -v", L"x.exe --user-pwd * -v"},
      {L"php.exe \"-passwd \\\"s3cret words\\\"\"", L"php.exe \"-passwd *\""},
      {L"php.exe \"-passwd s3cret\" -v", L"php.exe \"-passwd *\" -v"},
      {L"cmd.exe /c \"tool --Passwd s3cret -v\"", L"cmd.exe /c \"tool --Passwd * -v\""},
      {L"cmd.exe /c \"tool --pwd\" s3cret", L"cmd.exe /c \"\\\"tool --pwd\\\"\" *"},
      // A value that holds a password word itself is still the value; a marker it may hold
      // could hide all after it, so all after it goes.
      {L"x.exe --passwd Pwd-s3cret -v", L"x.exe --passwd *"},
      {L"x.exe \"db-setup /pwd MyPassword-s3cret -v\"", L"x.exe \"\\\"db-setup /pwd *\\\"\""},
      // A value quoted with its blanks, joined to its name: all after the joiner.
      {L"x.exe -PASSWORD=\"s3cret words\" -v", L"x.exe \"-PASSWORD=*\" -v"},
      {L"x.exe /Pwd:\"s3cret words\" -v", L"x.exe /Pwd:* -v"},
      // A value that holds a name's word is a value all the same, and what follows it goes.
      {L"x.exe --pwd Password1s3cret -v", L"x.exe --pwd *"},
      {L"x.exe /passwd MyPwd_s3cret", L"x.exe /passwd *"},
      {L"cmd.exe /c \"tool --pwd Password1s3cret -v\"", L"cmd.exe /c \"\\\"tool --pwd *\\\"\""},
      // A value joined to the name that begins its argument is the whole rest of it.
      {L"x.exe \"--db-passwd=two s3cret\" -v", L"x.exe \"--db-passwd=*\" -v"},
      {L"x.exe \"/Password:two s3cret\" -v", L"x.exe /Password:* -v"},
      {L"x.exe \"--PWD=two s3cret\" -v", L"x.exe \"--PWD=*\" -v"},
  };
  for (const auto& c : cases) {
    EXPECT_NE(markerDisplayForm(c.line).find(L"s3cret"), std::wstring::npos) << narrow(c.line);
    EXPECT_EQ(cmdDisplayForm(c.line), c.display) << narrow(c.line);
  }
}

// Words that only look like names keep their values: nothing names a password in them, or
// they are no option.
TEST(CmdDisplayForm, LeavesOtherArgumentsAsTheyAre) {
  for (const std::wstring line : {L"C:\\tools\\pwdump.exe -o C:\\out -v", L"\"C:\\a b\\t.exe\" x=y",
                                  L"t.exe \"\"", L"t.exe password words", L"t.exe C:\\pwd\\file"})
    EXPECT_EQ(cmdDisplayForm(line), maskCommandLine(line)) << narrow(line);
}

// A value given as the argument after a name is hidden as an argument, so that its quotation
// marks cannot pair up with those of other arguments.
TEST(CmdDisplayForm, QuotedValuesNeverPairUpWithOtherArguments) {
  const std::wstring lines[] = {
      L"cmd.exe /c rem -password \"q1\" \"--db-password=q2 q3\"",
      L"cmd.exe /c rem -password \"q1\" -x \"pwd=q2 q3\"",
      L"tool.exe -database-user-password \"q1 q2\" -passwd q3 -password \"q4\"",
  };
  for (const std::wstring& line : lines) {
    const std::wstring shown = cmdDisplayForm(line);
    for (const wchar_t* secret : {L"q1", L"q2", L"q3", L"q4"})
      EXPECT_EQ(shown.find(secret), std::wstring::npos) << narrow(line) << " -> " << narrow(shown);
  }
  EXPECT_EQ(cmdDisplayForm(L"cmd.exe /c rem -password \"q1\" \"--db-password=q2 q3\""),
            L"cmd.exe /c rem -password *\"--db-password=*");
}

// A command row's Parameters, piece by piece: a piece that may hold the password of the one
// before is hidden whole; the others are shown as command lines.
TEST(CommandParametersDisplayForm, HidesAPieceThatMayHoldThePasswordOfTheOneBefore) {
  const struct {
    std::wstring parameters, display;
  } cases[] = {
      {L"tool.exe,--pwd,s3cret", L"tool.exe,--pwd,*"},
      {L"tool.exe,C:\\work,/Passwd s3cret", L"tool.exe,C:\\work,/Passwd *"},
      {L"x.exe --pwd \"two,s3cret,three\" -v,C:\\work", L"x.exe --pwd *,*,*,C:\\work"},
      {L"x.exe -passwd s3cret,a,b", L"x.exe -passwd *,a,b"},
      {L"x.exe pwd=s3cret,C:\\work", L"x.exe \"pwd=*\",C:\\work"},
      {L"cmd.exe /c \"echo a,b\"", L"cmd.exe /c \"echo a\"," + cmdDisplayForm(L"b\"")},
      {L"a,,b,,c", L"a,,b,,c"},
      {L",,,", L",,,"},
  };
  for (const auto& c : cases) EXPECT_EQ(commandParametersDisplayForm(c.parameters), c.display) << narrow(c.parameters);
}

TEST(PasswordValues, AreFoundInTextsAndAcrossThem) {
  const struct {
    std::wstring text;
    bool before;
    std::vector<std::wstring> values;
    bool after;
  } cases[] = {
      {L"tool --password=[PW] -v", false, {L"[PW]"}, false},
      {L"tool -passwd \"a b\" -v", false, {L"\"a b\""}, false},
      {L"tool -passwd", false, {}, true},
      {L"s3cret -v", true, {L"s3cret"}, false},
      {L"--pwd /Password:x", true, {L"x"}, false},
      {L"pwd=", false, {}, false},
      {L"db_pwd:v1 user=v2 v3", false, {L"v1"}, false},
      {L"-pwd a=b c", false, {L"a=b"}, false},
      {L"tool -pwd", true, {L"tool"}, true},
      {L"-pwd Pwd2024 pwd=x", false, {L"Pwd2024", L"x"}, false},
      {L"-pwd pwd=x", false, {L"pwd=x"}, false},
      {L"--pwd Password1 -v", false, {L"Password1"}, false},
      {L"pwd=x", true, {L"pwd=x"}, false},
      {L"--db-password x", true, {L"x"}, false},
  };
  for (const auto& c : cases) {
    bool follows = c.before;
    std::vector<std::wstring> values;
    for (const PasswordValue& value : findPasswordValues(c.text, follows))
      values.push_back(c.text.substr(value.begin, value.end - value.begin));
    EXPECT_EQ(values, c.values) << narrow(c.text);
    EXPECT_EQ(follows, c.after) << narrow(c.text);
  }
}

// For random lines of names, marker fragments, quoting and planted values: every value that
// the markers' display form hides, the display form hides too.
TEST(CmdDisplayForm, HidesAtLeastWhatTheMarkersHide) {
  const std::wstring names[] = {L"-password", L"-passwd", L"--db-password", L"-database-user-password", L"/PWD",
                                L"-v", L"pwd=", L"--Passwd=", L"-password=", L"/password:", L"x", L"db-passwd",
                                L"rem", L"a=b", L"\\", L"\"", L"-PWD:", L"password", L"=", L"--pwd=="};
  std::mt19937 random(20250103);
  for (int round = 0; round < 20000; ++round) {
    std::vector<std::wstring> planted;
    std::wstring line = L"tool.exe";
    const int words = int(random() % 7);
    std::wstring group;  // words quoted together as one argument
    for (int n = 0; n < words; ++n) {
      std::wstring word;
      if (random() % 2) {
        word = names[random() % (sizeof names / sizeof names[0])];
      } else {
        planted.push_back(L"Q" + std::to_wstring(10 + planted.size()) + L"Z");
        word = planted.back();
      }
      if (random() % 3 == 0) word = L"\"" + word + (random() % 2 ? L"\"" : L" z\"");
      if (random() % 4 == 0)
        group += (group.empty() ? L"" : L" ") + word;
      else
        line += L" " + word;
    }
    if (!group.empty()) line += L" " + quoteArgument(group);
    const std::wstring oracle = markerDisplayForm(line), display = cmdDisplayForm(line);
    for (const std::wstring& value : planted)
      if (oracle.find(value) == std::wstring::npos)
        ASSERT_EQ(display.find(value), std::wstring::npos)
            << narrow(line) << "\n oracle: " << narrow(oracle) << "\n display: " << narrow(display);
  }
}

}  // namespace
