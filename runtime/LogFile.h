#pragma once
// A log file of the panel: the daily file "tevralog_" + name + date + ".log" in PRODUCT_ROOT_D
// "admin\logs", UTF-16LE. The object lives for one line; the file is opened and closed for
// it under a named mutex, so that any number of processes append to the same file.
#include <memory>
#include <string>

class VMutex;

// How long a line waits for the log's mutex, and an event-source registration for its
// own: a line takes milliseconds, so a holder that keeps the mutex this long is stuck, and
// waiting on would block the installer with it. The line (or the event) is lost instead.
constexpr unsigned long logLockTimeout = 5000;

class LogFile {
 public:
  // "log_" + name + "_enabled" in the configuration overrides `enabled`; an empty name
  // stands for the host executable's file name. Raises when the configuration cannot be read.
  LogFile(const std::wstring& name, bool enabled);
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Appends the line; raises when the file cannot be opened or written. A line that cannot
  // take the mutex within logLockTimeout is dropped.
  void write(const std::wstring& text);

 private:
  std::wstring name_;
  bool enabled_;
  std::wstring directory_;
  std::unique_ptr<VMutex> mutex_;
};
