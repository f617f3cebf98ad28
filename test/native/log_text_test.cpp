/*
 * Checks the text of log entries: level names, the name of a day's log file and the layout of one
 * file line.
 */
#include <gtest/gtest.h>

#include "runtime/text/LogText.h"

namespace {

TEST(LogText, LevelNamesOfLinesAndFiles) {
  struct Case {
    int level;
    std::wstring line, file;
  } cases[] = {
      {0, L"Info", L"Info: t"},       {1, L"Warning", L"Warning: t"},       {2, L"Result", L"Result: t"},
      {3, L"Error", L"Error: t"},     {4, L"Unexpected", L"Unexpected: t"}, {5, L"Crash", L"Crash: t"},
      {6, L"?", L"Unknown level: t"}, {-1, L"?", L"Unknown level: t"},
  };
  // Outside 0 to 5, levelName returns the caller's fallback, here "?", while fileLevelText puts
  // its own "Unknown level" before the text.
  for (const Case& c : cases) {
    EXPECT_EQ(levelName(c.level, L"?"), c.line) << c.level;
    EXPECT_EQ(fileLevelText(c.level, L"t"), c.file) << c.level;
  }
}

TEST(LogText, DailyFileName) {
  EXPECT_EQ(logFileName(L"debug", L"20240131"), L"tevralog_debug20240131.log");
  EXPECT_EQ(logFileName(L"msiexec.exe", L"20240201"), L"tevralog_msiexec.exe20240201.log");
}

TEST(LogText, FileLineKeepsTheTextAsItIs) {
  EXPECT_EQ(logFileLine(L"2024/01/31 14:05:09.042", 1234, -5, L"Error: a\nb"),
            L"2024/01/31 14:05:09.042 1234 -5 Error: a\nb\r\n");
  // The smallest int is written as a subtraction because 2147483648 does not fit an int before the
  // minus applies.
  EXPECT_EQ(logFileLine(L"s", -2147483647 - 1, 0, L""), L"s -2147483648 0 \r\n");
}

}  // namespace
