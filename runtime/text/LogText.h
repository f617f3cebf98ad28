#pragma once
// The texts of the log files: level names, daily file names and lines (no Windows header).
#include <cstdint>
#include <string>

// "Info", "Warning", "Result", "Error", "Unexpected", "Crash" for levels 0..5; `unknown` otherwise.
const wchar_t* levelName(int level, const wchar_t* unknown);

// The level name of a file line: an unknown level is "Unknown level".
std::wstring fileLevelText(int level, const std::wstring& text);

// "tevralog_" + name + date + ".log", the date as yyyymmdd.
std::wstring logFileName(const std::wstring& name, const std::wstring& date);

// One line of a log file: time stamp, process id, thread id, text, each after a blank, and CR LF.
std::wstring logFileLine(const std::wstring& stamp, int32_t processId, int32_t threadId, const std::wstring& text);
