#pragma once
// A log file of the panel: the daily file "tevralog_" + name + date + ".log" in PRODUCT_ROOT_D
// "admin\logs", UTF-16LE. The object lives for one line; the file is opened and closed for
// it under a named mutex, so that any number of processes append to the same file. What a
// line reads from the configuration is kept for the next until the configuration changes,
// and the mutex stays open: a line costs little more than the file's own calls.
#include <string>

struct VDateTime;

// How long a line waits for the log's mutex, and an event-source registration for its
// own: a line takes milliseconds, so a holder that keeps the mutex this long is stuck, and
// waiting on would block the installer with it. The line (or the event) is lost instead.
constexpr unsigned long logLockTimeout = 5000;

class LogFile {
 public:
  // "log_" + name + "_enabled" in the configuration overrides `enabled`; an empty name
  // stands for the host executable's file name.
  LogFile(const std::wstring& name, bool enabled);
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Appends the line at the file's end, whoever else appends to it, a writer of another
  // session too (the mutex is the session's own); raises when the configuration cannot be
  // read or the file cannot be opened or written. A day's file starts with the byte-order
  // mark FF FE: the writer that makes it puts it in place with its mark and first line at
  // once. A line that cannot take the mutex within logLockTimeout is dropped.
  void write(const std::wstring& text);

 private:
  std::wstring name_;
  bool enabled_;
};

// The clock that names the day's file and stamps its line, from one reading: tests replace
// it to write at midnight. Null puts the local time back; the previous clock is returned.
using LogClock = VDateTime (*)();
LogClock setLogClock(LogClock clock);
