#pragma once
// The module's log manager: every line and exception the library reports goes to the
// registered handlers (the installer session while an export runs).
#include <string>
#include <vector>

#include "runtime/Strings.h"

class vexception;

enum LogLevel { LogInfo = 0, LogWarning = 1, LogResult = 2, LogError = 3, LogUnexpected = 4, LogCrash = 5 };

class ILogHandler {
 public:
  virtual ~ILogHandler();
  virtual void logException(int level, const vexception& e);
  virtual void log(int level, const std::wstring& text) = 0;
};

class LogManager {
 public:
  static LogManager& instance();

  void addHandler(ILogHandler* handler);
  void removeHandler(ILogHandler* handler);

  // Logging never throws: a sink that fails loses the line.
  void log(int level, const std::wstring& text) noexcept;
  template <class A0, class... A>
  void log(int level, const wchar_t* format, const A0& first, const A&... rest) noexcept {
    try {
      log(level, formatString(format, first, rest...));
    } catch (...) {
    }
  }
  void logException(int level, const vexception& e) noexcept;

 private:
  std::vector<ILogHandler*> handlers_;
};

// The panel's "Debug" switch: levels Info, Warning and Result are written only while it is on.
bool debugSwitchOn() noexcept;
