/*
 * Checks how vmsi carries properties, conditions, formatted text, queries and messages between its
 * callers and Windows Installer. The tests build a TestPackage, wrap its session in a vmsi, and
 * then look at return values, at the exceptions thrown, or at the messages the package collected
 * by type. The package has to outlive the vmsi that uses its session, so it is declared first.
 */
#include <gtest/gtest.h>

#include "installer/vmsi.h"
#include "runtime/LogManager.h"
#include "runtime/vexception.h"
#include "support/TestPackage.h"

namespace {

TEST(InstallerSession, PropertiesRoundTripWhateverTheirLength) {
  TestPackage package(Properties{{L"SHORT", L"v"}});
  vmsi session(package.session(), false);
  // An undefined property reads as empty text and raises nothing.
  EXPECT_EQ(session.GetProperty(L"UNDEFINED_PROPERTY"), L"");
  EXPECT_EQ(session.GetProperty(L"SHORT"), L"v");
  // Long enough to overflow a small fixed buffer; the value has to come back whole.
  const std::wstring long_value(20000, L'x');
  session.SetProperty(L"LONG", long_value);
  EXPECT_EQ(session.GetProperty(L"LONG"), long_value);
}

TEST(InstallerSession, ConditionsAndFormatting) {
  TestPackage package(Properties{{L"INSTALLDIR", L"C:\\app\\"}});
  vmsi session(package.session(), false);
  EXPECT_TRUE(session.evaluateCondition(L"VersionNT >= 600"));
  EXPECT_FALSE(session.evaluateCondition(L"0"));
  // The property value already ends in a backslash, so the template adds none before "bin".
  EXPECT_EQ(session.formatRecord(L"[INSTALLDIR]bin\\x.exe"), L"C:\\app\\bin\\x.exe");
  const std::wstring expanded = session.formatRecord(L"[ProgramFilesFolder]x");
  // The folder differs between machines, so the test looks just for a drive path and the joined
  // "\x" at the end.
  EXPECT_NE(expanded.find(L":\\"), std::wstring::npos) << expanded;
  EXPECT_EQ(expanded.substr(expanded.size() - 2), L"\\x");
}

TEST(InstallerSession, EmptyConditionFailsAfterTwentyTwoAttempts) {
  TestPackage package;
  vmsi session(package.session(), false);
  const DWORD start = GetTickCount();
  try {
    session.evaluateCondition(L"");
    FAIL() << "an empty condition evaluated";
  } catch (const vosexception& e) {
    // 2 is also the value of MSICONDITION_NONE, the answer of MsiEvaluateCondition to an empty
    // condition.
    EXPECT_EQ(e.errorCode(), 2u);
    const std::wstring tail = L" (Error code 2) at MsiEvaluateCondition()";
    EXPECT_EQ(e.message().substr(e.message().size() - tail.size()), tail);
  }
  // 22 attempts have 21 pauses between them, 21000 ms in total; the limit of 20500 leaves room for
  // coarse ticks. The unsigned difference stays right when the tick count wraps.
  EXPECT_GE(GetTickCount() - start, 20500u);  // 21 pauses of one second
}

TEST(InstallerSession, QueryWalksTheRowsAndNullIntegersFail) {
  TestPackage package(Properties{}, CustomActionRows{{L"normal", L"1", L"Cmd", L"p", L"t", 3, std::nullopt}});
  vmsi session(package.session(), false);
  // Critical is null in the single row. Selecting it four times puts a null in column 6, so the
  // error has to name the requested column and not a fixed one.
  vmsirecordset rows(session.query(L"SELECT `ActionType`, `Order`, `Critical`, `Critical`, `Critical`, `Critical` "
                                   L"FROM `TevraCustomActions`"));
  ASSERT_TRUE(rows.Next());
  EXPECT_EQ(rows.GetString(1), L"Cmd");
  EXPECT_EQ(rows.GetInteger(2), 3);
  try {
    rows.GetInteger(6);
    FAIL() << "a null field was read as an integer";
  } catch (const vexception& e) {
    EXPECT_EQ(e.message(), L"vmsirecord.GetInteger[6]");
    // at() throws on an empty trace, where an index would be undefined.
    EXPECT_EQ(e.trace().at(0).function, "vmsirecord::GetInteger");
  }
  EXPECT_FALSE(rows.Next());
}

TEST(InstallerSession, BadQueryNamesTheStatement) {
  TestPackage package;
  vmsi session(package.session(), false);
  try {
    session.query(L"SELECT nonsense FROM nowhere");
    FAIL();
  } catch (const vosexception& e) {
    EXPECT_NE(e.message().find(L"at MsiDatabaseOpenView(SELECT nonsense FROM nowhere)"), std::wstring::npos);
  }
}

TEST(InstallerSession, InformationLinesAreWrittenVerbatim) {
  TestPackage package(Properties{{L"SECRET", L"hunter2"}});
  vmsi session(package.session(), false);
  // Holds what installer formatting would alter: a field number, properties, an escape, and paired
  // and stray braces. SECRET is defined, so an expansion would show its value in the line.
  const std::wstring text = L"vmsirecord.GetInteger[6] [ProductName] [SECRET] [\\x] {x} [[1]] }{";
  session.logInfo(text);
  ASSERT_EQ(package.texts(INSTALLMESSAGE_INFO).size(), 1u);
  EXPECT_EQ(package.texts(INSTALLMESSAGE_INFO)[0], text);
}

TEST(InstallerSession, ErrorsAndWarningsAreLoggedThenShown) {
  TestPackage package(Properties{{L"SECRET", L"hunter2"}});
  vmsi session(package.session(), false);
  const std::wstring bad = L"bad [1] thing [SECRET] {x}", odd = L"odd vmsirecord.GetInteger[6]";
  session.error(bad);
  session.warning(odd);
  // Both texts reach the log as information lines, in call order, in addition to the typed message
  // checked below.
  EXPECT_EQ(package.texts(INSTALLMESSAGE_INFO), (std::vector<std::wstring>{bad, odd}));
  EXPECT_EQ(package.texts(INSTALLMESSAGE_ERROR), std::vector<std::wstring>{bad});
  EXPECT_EQ(package.texts(INSTALLMESSAGE_WARNING), std::vector<std::wstring>{odd});
}

TEST(InstallerSession, ProgressSendsActionDataAndTicks) {
  TestPackage package(Properties{{L"SECRET", L"hunter2"}});
  vmsi session(package.session(), false);
  EXPECT_TRUE(session.progress(L"Rollback action:[SECRET] {x}", 3));
  // One call sends two messages, the action text before the ticks; the assertion guards the
  // indexing.
  ASSERT_EQ(package.messages().size(), 2u);
  EXPECT_EQ(package.messages()[0].type, INSTALLMESSAGE_ACTIONDATA);
  // The text arrives as written: no property value, no lost braces.
  EXPECT_EQ(package.messages()[0].text, L"1: Rollback action:[SECRET] {x} 2:  ");
  EXPECT_EQ(package.messages()[1].type, INSTALLMESSAGE_PROGRESS);
  // Message type 2 (increment), by 3 ticks.
  EXPECT_EQ(package.messages()[1].text, L"1: 2 2: 3 3: 0 ");
}

TEST(InstallerSession, LibraryLinesReachTheInstallerLogWhileRegistered) {
  TestPackage package;
  {
    // Passing true registers the session with the LogManager; the inner block ends that
    // registration before the last line is logged.
    vmsi session(package.session(), true);
    LogManager::instance().log(LogWarning, L"dropped while debug is off");
    LogManager::instance().log(LogError, L"x");
  }
  LogManager::instance().log(LogError, L"after the session");
  EXPECT_EQ(package.texts(INSTALLMESSAGE_INFO), std::vector<std::wstring>{L"Error: x"});
}

TEST(InstallerSession, ChildOutputIsCutIntoLines) {
  struct Case {
    // position is the offset behind the last complete line. In "a\r\nb\nc" that is 5, where the
    // unfinished "c" starts and waits for more output. With final set, "c" is logged too, yet
    // position stays 5. Empty lines are dropped.
    std::string buffer;
    bool final;
    std::vector<std::wstring> lines;
    size_t position;
  } cases[] = {
      {"a\r\nb\n", false, {L"a", L"b"}, 5},
      {"a\r\nb\nc", false, {L"a", L"b"}, 5},
      {"a\r\nb\nc", true, {L"a", L"b", L"c"}, 5},
      {"\r\n\nx\n", false, {L"x"}, 5},
      {"", true, {}, 0},
  };
  for (const Case& c : cases) {
    // A new package for each case, because messages add up within one.
    TestPackage package;
    vmsi session(package.session(), false);
    size_t position = 0;
    session.onPipeMessage(c.buffer, position, c.final);
    EXPECT_EQ(package.texts(INSTALLMESSAGE_INFO), c.lines) << c.buffer;
    EXPECT_EQ(position, c.position) << c.buffer;
  }
}

}  // namespace
