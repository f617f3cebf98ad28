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
      {row(L"ExecPHPScript", L"admin\\bin\\setup.php,--mode=upgrade,-password \"x\""), {}},
      {row(L"cmd", L"x.exe"), {L"ActionType"}},
      {row(L"Cmd", L"a,b,c"), {L"Parameters"}},
      {row(L"Cmd", L",,"), {L"Parameters"}},
      {row(L"CopyFile", L"a.txt"), {L"Parameters"}},
      {row(L"Cmd", L"x.exe -password=\"secret"), {L"Parameters"}},
      {row(L"Cmd", L"x.exe -password=secret"), {L"Parameters"}},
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
}

}  // namespace
