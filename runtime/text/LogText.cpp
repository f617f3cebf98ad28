/*
 * Builds the log texts by plain concatenation; the date and the time stamp arrive from the caller
 * as finished text.
 */
#include "runtime/text/LogText.h"

const wchar_t* levelName(int level, const wchar_t* unknown) {
  static const wchar_t* const names[] = {L"Info", L"Warning", L"Result", L"Error", L"Unexpected", L"Crash"};
  // Level 3 gives "Error"; -1 and 6 both miss the table and give `unknown`.
  return level >= 0 && level < 6 ? names[level] : unknown;
}

std::wstring fileLevelText(int level, const std::wstring& text) {
  return std::wstring(levelName(level, L"Unknown level")) + L": " + text;
}

std::wstring logFileName(const std::wstring& name, const std::wstring& date) {
  return L"tevralog_" + name + date + L".log";
}

std::wstring logFileLine(const std::wstring& stamp, int32_t processId, int32_t threadId, const std::wstring& text) {
  return stamp + L" " + std::to_wstring(processId) + L" " + std::to_wstring(threadId) + L" " + text + L"\r\n";
}
