#include <gtest/gtest.h>

#include "actions/text/CustomTableCheck.h"

namespace {

const std::string kHeader =
    "Id\tStage\tCondition\tActionType\tParameters\tProgressText\tOrder\tCritical\r\n"
    "s72\tS32\tS0\tS72\tS0\tS0\tI4\tI2\r\n"
    "TevraCustomActions\tId\r\n";

CustomTableRow row(std::wstring type, std::wstring parameters) {
  return {L"R", L"normal", L"1", std::move(type), std::move(parameters), L"text", L"10", L"1"};
}

std::vector<std::wstring> columns(const std::vector<TableFinding>& findings) {
  std::vector<std::wstring> names;
  for (const TableFinding& finding : findings) names.push_back(finding.column);
  return names;
}

TEST(CustomTableParse, ReadsTheExportedColumnsByName) {
  const CustomTable table = parseCustomTable(kHeader + "Row1\tnormal\t1\tCmd\ta,b\tText \xc3\xa9\t5\t\r\n");
  ASSERT_EQ(table.rows.size(), 1u);
  const CustomTableRow& r = table.rows[0];
  EXPECT_EQ(r.key, L"Row1");
  EXPECT_EQ(r.stage, L"normal");
  EXPECT_EQ(r.actionType, L"Cmd");
  EXPECT_EQ(r.parameters, L"a,b");
  EXPECT_EQ(r.progressText, L"Text \u00e9");
  EXPECT_EQ(r.order, L"5");
  EXPECT_EQ(r.critical, L"");
  EXPECT_TRUE(table.missingColumns.empty());
}

TEST(CustomTableParse, SkipsAByteOrderMark) {
  const CustomTable table = parseCustomTable("\xef\xbb\xbf" + kHeader + "Row1\tnormal\t1\tCmd\ta\tT\t5\t1\r\n");
  EXPECT_TRUE(table.missingColumns.empty());
  ASSERT_EQ(table.rows.size(), 1u);
  EXPECT_EQ(table.rows[0].key, L"Row1");
  EXPECT_EQ(table.rows[0].stage, L"normal");
}

TEST(CustomTableParse, RejectsTextsThatAreNoExportOfTheTable) {
  const std::string cases[] = {
      "",
      "Id\tStage\r\ns72\tS32\r\n",
      "Id\tStage\r\ns72\tS32\r\nOtherTable\tId\r\n",
      "Id\tStage\r\ns72\r\nTevraCustomActions\tId\r\n",
      kHeader + "Row1\tnormal\r\n",
      std::string("\xff\xfe\x00\x01", 4),
  };
  for (const std::string& text : cases) EXPECT_THROW(parseCustomTable(text), CustomTableFormatError) << text;
}

TEST(CustomTableParse, HandWrittenFilesMayUseLineFeedsBlankLinesAndLackColumns) {
  const CustomTable table = parseCustomTable("Stage\tActionType\nS32\tS72\nTevraCustomActions\n\nnormal\tCmd\n");
  EXPECT_EQ(table.missingColumns,
            (std::vector<std::wstring>{L"Condition", L"Parameters", L"ProgressText", L"Order", L"Critical"}));
  ASSERT_EQ(table.rows.size(), 1u);
  EXPECT_EQ(table.rows[0].key, L"line 5");
  EXPECT_EQ(checkCustomTable(table).front().rowKey, L"TevraCustomActions");
}

TEST(CustomTableCheck, FindsEachKindOfMistakeInItsColumn) {
  struct Case {
    CustomTableRow row;
    std::vector<std::wstring> columns;
  } cases[] = {
      {row(L"Cmd", L"cmd.exe /c echo x,C:\\work"), {}},
      {row(L"GroupAction", L""), {}},
      {row(L"ExecPHPScript", L"admin\\bin\\setup.php,--mode=upgrade,-password \"[PW]\""), {}},
      {row(L"cmd", L"x.exe"), {L"ActionType"}},
      {row(L"Cmd", L"a,b,c"), {L"Parameters"}},
      {row(L"Cmd", L",,"), {L"Parameters"}},
      {row(L"CopyFile", L"a.txt"), {L"Parameters"}},
      {row(L"Cmd", L"x.exe -password=\"[PW]"), {L"Parameters"}},
      {row(L"Cmd", L"x.exe -password=[PW]"), {}},
      {row(L"Cmd", L"x.exe -password=secret"), {L"Parameters"}},
      {row(L"BackupFolder", L"\\"), {L"Parameters"}},
      {row(L"RestoreFolder", L"\\/\\"), {L"Parameters"}},
      {row(L"RestoreFolder", L"C:\\data\\/"), {}},
      {row(L"BackupFolder", L"[INSTALLDIR]"), {}},
      {row(L"WriteRegistryDWORD", L"LM,SOFTWARE\\Example,Flag,1"), {}},
      {row(L"WriteRegistryDWORD", L"CR,.example,Flag,1"), {}},
      {row(L"WriteRegistryDWORD", L"HKLM,SOFTWARE\\Example,Flag,1"), {L"Parameters"}},
      {row(L"WriteRegistryDWORD", L"lm,SOFTWARE\\Example,Flag,1"), {L"Parameters"}},
      {row(L"WriteRegistryDWORD", L"LM ,SOFTWARE\\Example,Flag,1"), {L"Parameters"}},
      {row(L"WriteRegistryDWORD", L"HKLM,SOFTWARE\\Example,Flag"), {L"Parameters"}},
      {{L"R", L"Normal", L"", L"RestartService", L"W3SVC", L"t", L"1x", L""},
       {L"Stage", L"Condition", L"Order", L"Critical"}},
      {{L"R", L"preinstall", L"1", L"RestartService", L"W3SVC", L"t", L"-3", L"0"}, {}},
      {{L"R", L"postinstall", L"1", L"RestartService", L"W3SVC", L"t", L"", L"0"}, {L"Order"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(columns(checkCustomTableRow(c.row)), c.columns) << c.row.actionType.c_str() << " " << c.row.parameters.c_str();
}

TEST(CustomTableCheck, SaysWhatToWriteInstead) {
  const std::vector<TableFinding> findings = checkCustomTableRow(row(L"restartservice", L"a,b"));
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(describeFinding(findings[0]),
            L"row 'R', column ActionType: unknown action type \"restartservice\": the whole stage fails before any of "
            L"its actions runs. Write instead: \"RestartService\"");
  const std::vector<TableFinding> count = checkCustomTableRow(row(L"FixIniFile", L"a,b"));
  ASSERT_EQ(count.size(), 1u);
  EXPECT_NE(count[0].problem.find(L"takes 4 or 5 pieces, this has 2"), std::wstring::npos);
  EXPECT_NE(checkCustomTableRow(row(L"Cmd", L"-passwd \"x"))[0].fix.find(L"[\"]"), std::wstring::npos);
  const std::vector<TableFinding> root = checkCustomTableRow(row(L"WriteRegistryDWORD", L"HKLM,SOFTWARE\\Example,Flag,1"));
  ASSERT_EQ(root.size(), 1u);
  EXPECT_EQ(describeFinding(root[0]),
            L"row 'R', column Parameters: the registry root \"HKLM\" is neither \"LM\" nor \"CR\": its creator rejects it "
            L"and the whole stage fails. Write instead: \"LM\" (HKEY_LOCAL_MACHINE) or \"CR\" (HKEY_CLASSES_ROOT) as "
            L"the first piece, in capitals");
  const std::vector<TableFinding> folder = checkCustomTableRow(row(L"BackupFolder", L"\\/"));
  ASSERT_EQ(folder.size(), 1u);
  EXPECT_EQ(describeFinding(folder[0]),
            L"row 'R', column Parameters: the folder \"\\/\" is empty once its trailing separators are dropped: its "
            L"creator rejects it and the whole stage fails. Write instead: the path of a folder, such as "
            L"[INSTALLDIR]data");
}

// The stage logs its list masked, where the parameters are the XML-escaped value of an
// attribute: its closing quotation mark and the blank after it close many markers.
TEST(CustomTableCheck, JudgesPasswordMarkersAsTheStageLogsTheRow) {
  struct Case {
    std::wstring type, parameters, progressText;
    const wchar_t* column;  // null: no finding
  } cases[] = {
      {L"ExecPHPScript", L"a.php,-password,[DB_PW]", L"t", nullptr},
      {L"Cmd", L"x.exe -password=[DB_PW]", L"t", nullptr},
      {L"Cmd", L"x.exe -password [DB_PW]", L"t", nullptr},
      {L"Cmd", L"x.exe PW_PASSWORD$=[DB_PW]", L"t", nullptr},
      {L"Cmd", L"x.exe @@DATABASE_PASSWORD@@=[DB_PW],", L"t", nullptr},
      // The text is logged after the parameters: its quotation mark closes the value.
      {L"Cmd", L"x.exe -password=\"[DB_PW]", L"Say \"hi\"", nullptr},
      {L"Cmd", L"x.exe -password=\"[DB_PW]", L"t", L"Parameters"},
      {L"Cmd", L"x.exe \"--password=[DB_PW]", L"t", L"Parameters"},
      {L"Cmd", L"x.exe -passwd \"[DB_PW]", L"t", L"Parameters"},
      {L"Cmd", L"x.exe @@DATABASE_PASSWORD@@=[DB_PW]", L"t", L"Parameters"},
      {L"ExecPHPScript", L"a.php,@@DATABASE_PASSWORD@@=[DB_PW]", L"t", L"Parameters"},
      {L"Cmd", L"x.exe", L"Set @@DATABASE_PASSWORD@@=x", L"ProgressText"},
  };
  for (const Case& c : cases) {
    CustomTableRow r = row(c.type, c.parameters);
    r.progressText = c.progressText;
    const std::vector<TableFinding> findings = checkCustomTableRow(r);
    EXPECT_EQ(columns(findings), c.column ? std::vector<std::wstring>{c.column} : std::vector<std::wstring>{})
        << c.parameters.c_str() << " " << c.progressText.c_str();
    if (findings.size() != 1 || !c.column) continue;
    // The fix names the closing marker as it is written in the table: appended, it works.
    const std::wstring& fix = findings[0].fix;
    const std::wstring closing = fix.substr(fix.find(L'[') + 1, fix.find(L']') - fix.find(L'[') - 1);
    (c.column == std::wstring(L"Parameters") ? r.parameters : r.progressText) += closing;
    EXPECT_TRUE(checkCustomTableRow(r).empty()) << c.parameters.c_str() << " + " << closing.c_str();
  }
  const std::vector<TableFinding> open = checkCustomTableRow(row(L"Cmd", L"setup.exe -password=\"[DB_PASSWORD]"));
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(describeFinding(open[0]),
            L"row 'R', column Parameters: the password marker [-password=\"] has no closing [\"] after its value "
            L"where the stage logs the row: the logged list is cut after the marker, or hidden up to a later row's "
            L"[\"]. Write instead: end the value with [\"]");
}

// A password argument with its value written out, in every spelling: a property reference
// alone passes.
TEST(CustomTableCheck, FindsPasswordsWrittenOutInParameters) {
  const struct {
    std::wstring type, parameters;
    std::vector<std::wstring> shown;  // the pieces as the findings show them
  } cases[] = {
      {L"Cmd", L"x.exe --db-password=s3cret -v", {L"x.exe --db-password=* -v"}},
      {L"Cmd", L"x.exe --passwd \"s3cret\" -v,C:\\work", {L"x.exe --passwd * -v"}},
      {L"CmdSystem", L"x.exe /Pwd:s3cret", {L"x.exe /Pwd:*"}},
      {L"ExecPHPScript", L"a.php,-password,s3cret,--user-pwd=s3cret", {L"*", L"--user-pwd=*"}},
      {L"Cmd", L"x.exe PASSWORD=s3cret", {L"x.exe PASSWORD=*"}},
      {L"Cmd", L"x.exe --pwd Passwords3cret -v", {L"x.exe --pwd * -v"}},
      {L"ExecPHPScript", L"a.php,--db-passwd=two s3cret", {L"--db-passwd=*"}},
      {L"ExecPHPScript", L"a.php,-password,two s3cret", {L"*"}},
      {L"FixTemplateFile", L"a.tpl>a.conf,{DB_PWD}=two s3cret", {L"{DB_PWD}=*"}},
      {L"Cmd", L"x.exe --db-password=[DB_PW] -passwd \"[A][B]\" /pwd:[%PW]", {}},
      {L"Cmd", L"x.exe --ask-password -v", {}},
      {L"Cmd", L"x.exe --user=admin -v", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::wstring> shown;
    for (const TableFinding& finding : checkCustomTableRow(row(c.type, c.parameters))) {
      if (finding.problem.find(L"written out") == std::wstring::npos) continue;
      EXPECT_EQ(finding.column, L"Parameters");
      EXPECT_EQ(finding.problem.find(L"s3cret"), std::wstring::npos);
      shown.push_back(finding.problem.substr(finding.problem.find(L'[') + 1,
                                             finding.problem.find(L"] is") - finding.problem.find(L'[') - 1));
    }
    EXPECT_EQ(shown, c.shown) << c.parameters.c_str();
  }
  const std::vector<TableFinding> one = checkCustomTableRow(row(L"Cmd", L"x.exe -pwd s3cret"));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(describeFinding(one[0]),
            L"row 'R', column Parameters: the password at * in [x.exe -pwd *] is written out: anyone who has the "
            L"package can read it. Write instead: a property that holds it, listed in MsiHiddenProperties, as its "
            L"reference, such as [DB_PASSWORD] in the place of *");
}

}  // namespace
