/*
 * Checks the reader and the checker of an exported custom action table. parseCustomTable turns the
 * text into rows and a list of missing columns, or throws if the text is no such export.
 * checkCustomTable judges the whole table, with its keys and column types, while
 * checkCustomTableRow judges a row by its values alone. Both return findings that carry the
 * column, the problem and the fix, and describeFinding makes them one sentence for the reader. The
 * tests compare the columns of the findings first, and the full wording for chosen cases.
 */
#include <gtest/gtest.h>

#include "actions/text/CustomTableCheck.h"

namespace {

// An export opens with three lines: the column names, their types, and the table's name with its
// key column. The tests append data rows directly, so the text has to end with a line break.
const std::string kHeader =
    "Id\tStage\tCondition\tActionType\tParameters\tProgressText\tOrder\tCritical\r\n"
    "s72\tS32\tS0\tS72\tS0\tS0\tI4\tI2\r\n"
    "TevraCustomActions\tId\r\n";

// The other fields hold values that bring no finding: a known stage, a condition that is false on
// uninstall, a whole number as order, and 1 as critical. What a test finds then comes from the
// type and the parameters it passes.
CustomTableRow row(std::wstring type, std::wstring parameters) {
  return {L"R", L"normal", L"NOT Installed", std::move(type), std::move(parameters), L"text", L"10", L"1"};
}

// Order and repeats are kept, so a row with two mistakes in one column must show that column
// twice.
std::vector<std::wstring> columns(const std::vector<TableFinding>& findings) {
  std::vector<std::wstring> names;
  for (const TableFinding& finding : findings) names.push_back(finding.column);
  return names;
}

TEST(CustomTableParse, ReadsTheExportedColumnsByName) {
  // The two bytes \xc3\xa9 are UTF-8 and must arrive as one character. The row ends with a tab, so
  // its last field is there but empty, which is not the same as a row with too few fields.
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
  // A mark left in place would become part of the first column's name, Id. The key would then not
  // be found under it, which is why the key is compared below and not just the number of rows.
  const CustomTable table = parseCustomTable("\xef\xbb\xbf" + kHeader + "Row1\tnormal\t1\tCmd\ta\tT\t5\t1\r\n");
  EXPECT_TRUE(table.missingColumns.empty());
  ASSERT_EQ(table.rows.size(), 1u);
  EXPECT_EQ(table.rows[0].key, L"Row1");
  EXPECT_EQ(table.rows[0].stage, L"normal");
}

TEST(CustomTableParse, RejectsTextsThatAreNoExportOfTheTable) {
  // In order: no text, no third line, another table's name, fewer types than names, a row with 2
  // of 8 fields, and bytes that are not UTF-8. The last one is given its length because it holds a
  // NUL.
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
  const std::vector<TableFinding> findings = checkCustomTable(table);
  // One finding per missing column, for the table, and none of the rows' fields it lacks.
  ASSERT_EQ(findings.size(), 5u);
  // An empty row key marks a finding about the table itself; describeFinding then begins with
  // "table" and not with a row.
  for (const TableFinding& finding : findings) EXPECT_EQ(finding.rowKey, L"");
  EXPECT_EQ(describeFinding(findings[0]),
            L"table, column Condition: the table has no column Condition: the query of every stage fails. Write "
            L"instead: add the column Condition");
}

TEST(CustomTableCheck, ARepeatedKeyIsNamed) {
  // The first row with a key is not reported, each later one is: three rows with key A give two
  // findings.
  struct Case {
    const char* rows;
    std::vector<std::wstring> repeated;
  } cases[] = {
      {"A\tnormal\tNOT Installed\tCmd\tx\tt\t1\t1\r\nB\tnormal\tNOT Installed\tCmd\tx\tt\t2\t1\r\n", {}},
      {"A\tnormal\tNOT Installed\tCmd\tx\tt\t1\t1\r\nA\tnormal\tNOT Installed\tCmd\tx\tt\t2\t1\r\n", {L"A"}},
      {"A\tnormal\tNOT Installed\tCmd\tx\tt\t1\t1\r\nA\tnormal\tNOT Installed\tCmd\tx\tt\t2\t1\r\n"
       "A\tnormal\tNOT Installed\tCmd\tx\tt\t3\t1\r\n",
       {L"A", L"A"}},
  };
  for (const Case& c : cases) {
    std::vector<std::wstring> repeated;
    for (const TableFinding& finding : checkCustomTable(parseCustomTable(kHeader + c.rows)))
      if (finding.column == L"key") repeated.push_back(finding.rowKey);
    EXPECT_EQ(repeated, c.repeated) << c.rows;
  }
}

TEST(CustomTableCheck, ATextOrderColumnIsReported) {
  // The letter of the type decides, in either case: "I4" and "i2" are integers, while S, s and L
  // columns hold text.
  struct Case {
    const char* orderType;
    size_t findings;
  } cases[] = {{"I4", 0}, {"I2", 0}, {"i2", 0}, {"S8", 1}, {"s72", 1}, {"L0", 1}};
  for (const Case& c : cases) {
    // The header is written out here because kHeader fixes Order as I4. The row itself has no
    // mistake, so that a finding can come only from the column's type.
    const CustomTable table = parseCustomTable(
        std::string("Id\tStage\tCondition\tActionType\tParameters\tProgressText\tOrder\tCritical\r\n"
                    "s72\tS32\tS0\tS72\tS0\tS0\t") +
        c.orderType + "\tI2\r\nTevraCustomActions\tId\r\nR\tnormal\tNOT Installed\tCmd\tx\tt\t10\t1\r\n");
    const std::vector<TableFinding> findings = checkCustomTable(table);
    ASSERT_EQ(findings.size(), c.findings) << c.orderType;
    if (c.findings) EXPECT_EQ(findings[0].column, L"Order");
  }
}

// An integer column holds what its width allows; its most negative value is its null.
TEST(CustomTableCheck, ANumberBeyondItsIntegerColumnIsReported) {
  // I2 takes -32767 to 32767 and I4 takes -2147483647 to 2147483647. The same 32768 is therefore
  // reported for I2 and accepted for I4. The value counts, not the number of digits: ten with
  // eighteen leading zeros passes. Critical is I2 in every case, whatever type Order has.
  struct Case {
    const char *orderType, *order, *critical;
    std::vector<std::wstring> columns;
  } cases[] = {
      {"I2", "32767", "1", {}},
      {"I2", "-32767", "0", {}},
      {"I2", "32768", "1", {L"Order"}},
      {"I2", "-32768", "1", {L"Order"}},
      {"I4", "32768", "1", {}},
      {"I4", "2147483647", "1", {}},
      {"I4", "2147483648", "1", {L"Order"}},
      {"I4", "-2147483648", "1", {L"Order"}},
      {"I4", "00000000000000000010", "1", {}},
      {"I4", "10", "-32768", {L"Critical"}},
      {"I4", "10", "99999", {L"Critical"}},
  };
  for (const Case& c : cases) {
    const CustomTable table = parseCustomTable(
        std::string("Id\tStage\tCondition\tActionType\tParameters\tProgressText\tOrder\tCritical\r\n"
                    "s72\tS32\tS0\tS72\tS0\tS0\t") +
        c.orderType + "\tI2\r\nTevraCustomActions\tId\r\nR\tnormal\tNOT Installed\tCmd\tx\tt\t" + c.order + "\t" +
        c.critical + "\r\n");
    const std::vector<TableFinding> findings = checkCustomTable(table);
    EXPECT_EQ(columns(findings), c.columns) << c.orderType << " " << c.order << " " << c.critical;
    // 99999 as critical is also neither 0 nor 1, but it gets the range finding alone, not both.
    if (findings.size() == 1)
      EXPECT_NE(findings[0].problem.find(L"is beyond what an I"), std::wstring::npos) << findings[0].problem.c_str();
  }
}

// Each value that reads as something else than it seems, in its column.
TEST(CustomTableCheck, FindsValuesThatSilentlyMeanSomethingElse) {
  // The first piece of StartStopService starts the service only if it is exactly "true"; "false"
  // plainly stops it, so just the other spellings are reported. A property reference such as
  // [START] is left alone, as its value is not known from the table. problemPart is a piece of the
  // expected message, and empty where no finding is expected.
  struct Case {
    CustomTableRow row;
    std::vector<std::wstring> columns;
    const wchar_t* problemPart;
  } cases[] = {
      {{L"R", L"normal", L"NOT Installed", L"StartStopService", L"true,W3SVC", L"t", L"1", L"1"}, {}, L""},
      {{L"R", L"normal", L"NOT Installed", L"StartStopService", L"false,W3SVC", L"t", L"1", L"1"}, {}, L""},
      {{L"R", L"normal", L"NOT Installed", L"StartStopService", L"[START],W3SVC", L"t", L"1", L"1"}, {}, L""},
      {{L"R", L"normal", L"NOT Installed", L"StartStopService", L"start,W3SVC", L"t", L"1", L"1"},
       {L"Parameters"}, L"\"start\" stops the service"},
      {{L"R", L"normal", L"NOT Installed", L"StartStopService", L"True,W3SVC", L"t", L"1", L"1"},
       {L"Parameters"}, L"\"True\" stops the service"},
      {{L"R", L"normal", L"NOT Installed", L"Cmd", L"x", L"t", L"1", L"2"}, {L"Critical"},
       L"\"2\" is neither 0 nor 1"},
      // A zero written otherwise still reads as 0: not critical, so no warning of the uninstall either.
      {{L"R", L"normal", L"1", L"Cmd", L"x", L"t", L"1", L"00"}, {L"Critical"},
       L"\"00\" is neither 0 nor 1: it reads as 0, the row is not critical"},
      {{L"R", L"normal", L"NOT Installed", L"Cmd", L"x", L"t", L"1", L"-0"}, {L"Critical"},
       L"\"-0\" is neither 0 nor 1: it reads as 0, the row is not critical"},
      {{L"R", L"normal", L"NOT Installed", L"Cmd", L"x", L"t", L"1", L"0x10"}, {L"Critical"},
       L"\"0x10\" is not a whole number: add-to-package refuses it"},
      {{L"R", L"normal", L"NOT Installed", L"Cmd", L"x", L"t", L"9O", L"1"}, {L"Order"},
       L"\"9O\" is not a whole number: add-to-package refuses it"},
      // add-to-package takes an optional "-" and digits, nothing else.
      {{L"R", L"normal", L"NOT Installed", L"Cmd", L"x", L"t", L"+5", L"1"}, {L"Order"}, L"not a whole number"},
      {{L"R", L"normal", L"NOT Installed", L"Cmd", L"x", L"t", L"-5", L"0"}, {}, L""},
  };
  for (const Case& c : cases) {
    const std::vector<TableFinding> findings = checkCustomTableRow(c.row);
    EXPECT_EQ(columns(findings), c.columns) << c.row.parameters.c_str() << " " << c.row.order.c_str();
    // Without this condition, findings[0] would be read from an empty list for the rows that are
    // in order.
    if (!findings.empty()) EXPECT_NE(findings[0].problem.find(c.problemPart), std::wstring::npos) << findings[0].problem.c_str();
  }
}

TEST(CustomTableCheck, ReadsConditionsAndWarnsOfCriticalRowsThatRunOnUninstall) {
  // An error is a condition that cannot be read, blank ones included, whatever the critical field
  // says. The warning needs both a critical row and a condition that can hold during an uninstall.
  // So "1" warns with critical 1 and not with 0, and FEATURE_X=1 warns until AND NOT REMOVE~="ALL"
  // is added. NOT Installed is false during an uninstall and passes.
  struct Case {
    const wchar_t* condition;
    const wchar_t* critical;
    bool error, warning;
  } cases[] = {
      {L"NOT Installed AND", L"1", true, false},
      {L" ", L"1", true, false},
      {L"\t", L"0", true, false},
      {L"(Installed", L"0", true, false},
      {L"NOT Installed", L"1", false, false},
      {L"Installed AND NOT REMOVE~=\"ALL\"", L"1", false, false},
      {L"REMOVE~=\"ALL\"", L"0", false, false},
      {L"1", L"0", false, false},
      {L"1", L"1", false, true},
      {L"Installed", L"1", false, true},
      {L"REMOVE~=\"ALL\"", L"1", false, true},
      {L"FEATURE_X=1", L"1", false, true},
      {L"FEATURE_X=1 AND NOT REMOVE~=\"ALL\"", L"1", false, false},
  };
  for (const Case& c : cases) {
    CustomTableRow r = row(L"Cmd", L"x.exe");
    r.condition = c.condition;
    r.critical = c.critical;
    const std::vector<TableFinding> findings = checkCustomTableRow(r);
    // Error and warning both name the Condition column and do not come together; the warning flag
    // tells them apart.
    EXPECT_EQ(columns(findings), (c.error || c.warning) ? std::vector<std::wstring>{L"Condition"}
                                                        : std::vector<std::wstring>{})
        << c.condition;
    if (findings.size() == 1) EXPECT_EQ(findings[0].warning, c.warning) << c.condition;
  }
  CustomTableRow r = row(L"Cmd", L"x.exe");
  // The text has 17 characters and breaks off after AND, so the position in the message, counted
  // from 1, is 18: just past the end.
  r.condition = L"NOT Installed AND";
  EXPECT_EQ(describeFinding(checkCustomTableRow(r)[0]),
            L"row 'R', column Condition: the condition cannot be read at character 18: the condition ends where a "
            L"value (a property, a \"text\" or a number) was expected; the installer refuses it after about 84 "
            L"seconds and the preparation fails. Write instead: an installer condition, \"1\" for a row that always "
            L"runs");
  r.condition = L"1";
  // 35 is the length of the expected beginning, up to the colon. Only a warning has the word
  // before the row; an error begins with "row".
  EXPECT_EQ(describeFinding(checkCustomTableRow(r)[0]).substr(0, 35), L"warning: row 'R', column Condition:");
}

TEST(CustomTableCheck, FindsEachKindOfMistakeInItsColumn) {
  // The expected columns also fix how checks depend on each other. A wrong number of pieces ends
  // the check of the pieces: HKLM with three pieces gives one finding, not a second for the root.
  // With four pieces the root and the value are judged apart, so HKLM with "abc" gives two.
  // Mistakes in different fields are all reported, in the order Stage, Condition, Order, Critical.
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
      {row(L"WriteRegistryDWORD", L"LM,SOFTWARE\\Example,Flag,4294967295"), {}},
      {row(L"WriteRegistryDWORD", L"LM,SOFTWARE\\Example,Flag,-2147483648"), {}},
      {row(L"WriteRegistryDWORD", L"LM,SOFTWARE\\Example,Flag,[PORT]"), {}},
      {row(L"WriteRegistryDWORD", L"LM,SOFTWARE\\Example,Flag,4294967296"), {L"Parameters"}},
      {row(L"WriteRegistryDWORD", L"LM,SOFTWARE\\Example,Flag,abc"), {L"Parameters"}},
      {row(L"WriteRegistryDWORD", L"LM,SOFTWARE\\Example,Flag,0x10"), {L"Parameters"}},
      {row(L"WriteRegistryDWORD", L"HKLM,SOFTWARE\\Example,Flag,abc"), {L"Parameters", L"Parameters"}},
      {{L"R", L"Normal", L"", L"RestartService", L"W3SVC", L"t", L"1x", L""},
       {L"Stage", L"Condition", L"Order", L"Critical"}},
      {{L"R", L"preinstall", L"1", L"RestartService", L"W3SVC", L"t", L"-3", L"0"}, {}},
      {{L"R", L"postinstall", L"1", L"RestartService", L"W3SVC", L"t", L"", L"0"}, {L"Order"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(columns(checkCustomTableRow(c.row)), c.columns) << c.row.actionType.c_str() << " " << c.row.parameters.c_str();
}

TEST(CustomTableCheck, SaysWhatToWriteInstead) {
  // The number of pieces cannot be judged for an unknown type, so "a,b" brings no second finding.
  // The suggestion is the known name that differs in case only.
  const std::vector<TableFinding> findings = checkCustomTableRow(row(L"restartservice", L"a,b"));
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(describeFinding(findings[0]),
            L"row 'R', column ActionType: unknown action type \"restartservice\": the whole stage fails before any of "
            L"its actions runs. Write instead: \"RestartService\"");
  const std::vector<TableFinding> count = checkCustomTableRow(row(L"FixIniFile", L"a,b"));
  ASSERT_EQ(count.size(), 1u);
  EXPECT_NE(count[0].problem.find(L"takes 4 or 5 pieces, this has 2"), std::wstring::npos);
  // The character to write stands between the curly quotation marks, here a plain quotation mark.
  // Another test below cuts it out by these marks, so they are part of the format.
  EXPECT_NE(checkCustomTableRow(row(L"Cmd", L"-passwd \"x"))[0].fix.find(L"\u2018\"\u2019"), std::wstring::npos);
  const std::vector<TableFinding> root = checkCustomTableRow(row(L"WriteRegistryDWORD", L"HKLM,SOFTWARE\\Example,Flag,1"));
  ASSERT_EQ(root.size(), 1u);
  EXPECT_EQ(describeFinding(root[0]),
            L"row 'R', column Parameters: the registry root \"HKLM\" is neither \"LM\" nor \"CR\": its creator rejects it "
            L"and the whole stage fails. Write instead: \"LM\" (HKEY_LOCAL_MACHINE) or \"CR\" (HKEY_CLASSES_ROOT) as "
            L"the first piece, in capitals");
  // The message has to say that 0x10 is stored as 0, because this mistake makes nothing fail; it
  // also gives the decimal value, 16.
  const std::vector<TableFinding> hex = checkCustomTableRow(row(L"WriteRegistryDWORD", L"LM,SOFTWARE\\Example,Flag,0x10"));
  ASSERT_EQ(hex.size(), 1u);
  EXPECT_EQ(describeFinding(hex[0]),
            L"row 'R', column Parameters: the value \"0x10\" is not written in decimal digits alone: it is stored as 0. "
            L"Write instead: the value in decimal digits, from 0 to 4294967295, or -2147483648 to -1 (\"0x10\" is "
            L"written 16)");
  // Digits alone, but above 4294967295: this is a different mistake from 0x10, since the value is
  // rejected and not stored as 0.
  const std::vector<TableFinding> big = checkCustomTableRow(row(L"WriteRegistryDWORD", L"LM,SOFTWARE\\Example,Flag,99999999999"));
  ASSERT_EQ(big.size(), 1u);
  EXPECT_NE(big[0].problem.find(L"lies beyond a DWORD: its creator rejects it"), std::wstring::npos);
  // Both kinds of separator are dropped from the end, which leaves nothing of "\/". The message
  // shows the piece as it was written.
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
  // A marker is judged by what follows it in the logged row, not in the field alone. That is why
  // -password=[DB_PW] passes at the end of its field, while -password=" needs a quotation mark of
  // its own or one in the progress text. @@DATABASE_PASSWORD@@= is closed by a comma: the same
  // parameters fail without the last comma and pass with it.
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
    // The text is set after row() has filled in its own, because where it holds a marker or a
    // quotation mark it changes the result.
    r.progressText = c.progressText;
    const std::vector<TableFinding> findings = checkCustomTableRow(r);
    EXPECT_EQ(columns(findings), c.column ? std::vector<std::wstring>{c.column} : std::vector<std::wstring>{})
        << c.parameters.c_str() << " " << c.progressText.c_str();
    // The rest tries out the fix, so it needs exactly one finding to take it from.
    if (findings.size() != 1 || !c.column) continue;
    // The fix names the closing marker as it is written in the table: appended, it works.
    const std::wstring& fix = findings[0].fix;
    // Takes what stands between the first pair of curly marks; + 1 and - 1 leave the marks
    // themselves out.
    const std::wstring closing = fix.substr(fix.find(L'\u2018') + 1, fix.find(L'\u2019') - fix.find(L'\u2018') - 1);
    (c.column == std::wstring(L"Parameters") ? r.parameters : r.progressText) += closing;
    // Adding the named text to the field at fault must leave the row without findings, so a fix
    // that names the wrong closing marker fails here.
    EXPECT_TRUE(checkCustomTableRow(r).empty()) << c.parameters.c_str() << " + " << closing.c_str();
  }
  const std::vector<TableFinding> open = checkCustomTableRow(row(L"Cmd", L"setup.exe -password=\"[DB_PASSWORD]"));
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(describeFinding(open[0]),
            L"row 'R', column Parameters: the password marker \u2018-password=\"\u2019 has no closing \u2018\"\u2019 "
            L"after its value where the stage logs the row: the logged list is cut after the marker, or hidden up to "
            L"a later row's \u2018\"\u2019. Write instead: end the value with \u2018\"\u2019");
}

// A password argument with its value written out, in every spelling: a property reference
// alone passes.
TEST(CustomTableCheck, FindsPasswordsWrittenOutInParameters) {
  // One finding comes for each piece that holds a password, and it shows that piece alone:
  // "-password,s3cret,--user-pwd=s3cret" gives "*" and "--user-pwd=*". The name may stand in the
  // piece before, and then the whole piece is the value, blanks included. References pass, also
  // two in a row such as [A][B]. In "--ask-password -v" the next argument is an option and not a
  // value.
  const struct {
    std::wstring type, parameters;
    std::vector<std::wstring> shown;  // the pieces as the findings show them
  } cases[] = {
      {L"Cmd", L"x.exe --db-password=s3cret -v", {L"x.exe --db-password=* -v"}},
      {L"Cmd", L"x.exe --passwd \"s3cret\" -v,C:\\work", {L"x.exe --passwd * -v"}},
      {L"CmdSystem", L"x.exe /Pwd:s3cret", {L"x.exe /Pwd:*"}},
      {L"ExecPHPScript", L"a.php,-password,s3cret,--user-pwd=s3cret", {L"*", L"--user-pwd=*"}},
      {L"Cmd", L"x.exe PASSWORD=s3cret", {L"x.exe PASSWORD=*"}},
      {L"Cmd", L"x.exe --passwd MyPwd-s3cret -v", {L"x.exe --passwd * -v"}},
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
      // Other findings on the same row, such as an unclosed marker, are not the subject here and
      // are passed over.
      if (finding.problem.find(L"written out") == std::wstring::npos) continue;
      EXPECT_EQ(finding.column, L"Parameters");
      // The finding must not print the password it warns about.
      EXPECT_EQ(finding.problem.find(L"s3cret"), std::wstring::npos);
      // Cuts the shown piece out of "in [...] is written out". The search for the end uses "] is"
      // and not a bare bracket, which could also occur inside the piece.
      shown.push_back(finding.problem.substr(finding.problem.find(L'[') + 1,
                                             finding.problem.find(L"] is") - finding.problem.find(L'[') - 1));
    }
    EXPECT_EQ(shown, c.shown) << c.parameters.c_str();
  }
  // The reference in the fix goes where the * stands in the shown command, so the two parts of the
  // sentence have to agree on that sign.
  const std::vector<TableFinding> one = checkCustomTableRow(row(L"Cmd", L"x.exe -pwd s3cret"));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(describeFinding(one[0]),
            L"row 'R', column Parameters: the password at * in [x.exe -pwd *] is written out: anyone who has the "
            L"package can read it. Write instead: a property that holds it, listed in MsiHiddenProperties, as its "
            L"reference, such as [DB_PASSWORD] in the place of *");
}

}  // namespace
