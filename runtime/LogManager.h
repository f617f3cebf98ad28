#pragma once
// The module's log manager: every line and exception the library reports goes to the panel's
// daily debug file, the panel's event log, the console and the registered handlers (the
// installer session while an export runs). Which level reaches the event log and the console
// is decided by a switch table that every module of the process built on this library shares.
#include <windows.h>

#include <string>
#include <vector>

#include "runtime/Strings.h"

class vexception;

enum LogLevel { LogInfo = 0, LogWarning = 1, LogResult = 2, LogError = 3, LogUnexpected = 4, LogCrash = 5 };

// The switch table in the shared execution context: 13 bytes, each 0 or 1.
namespace LogSwitch {
constexpr int console = 0;   // + level 0..5: print to the console
constexpr int eventLog = 6;  // + level 0..5: report to the event log
constexpr int printed = 12;  // something was printed to the console already
constexpr int size = 13;
}  // namespace LogSwitch

class ILogHandler {
 public:
  virtual ~ILogHandler();
  virtual void logException(int level, const vexception& e);
  virtual void log(int level, const std::wstring& text) = 0;
};

class LogManager {
 public:
  // Created on first use, together with the shared switch table if the process has none yet.
  static LogManager& instance();

  // Handlers are not owned while registered; those still registered when the module unloads
  // are destroyed then.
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
  // The sinks get the full text; handlers get the exception itself.
  void logException(int level, const vexception& e) noexcept;

  // The event source, registered on first use; null when the registration fails.
  HANDLE getEventLog() noexcept;
  // The host executable's file name: the event source's name.
  const std::wstring& moduleName() const { return moduleName_; }

 private:
  LogManager() noexcept;
  ~LogManager() = default;  // never called: see instance()

  void route(int level, const std::wstring& text, const vexception* exception) noexcept;
  void report(int level, const std::wstring& text);
  void print(const std::wstring& text);
  void forgetEventSource(HANDLE source) noexcept;
  void unload() noexcept;

  HANDLE eventSource_ = nullptr;
  bool unloaded_ = false;
  std::wstring moduleName_;
  std::wstring hostPath_;
  unsigned char* switches_ = nullptr;  // in the shared context; none once the module lets it go
  std::vector<ILogHandler*> handlers_;
};

// The panel's "Debug" switch: levels Info, Warning and Result are written only while it is on.
bool debugSwitchOn() noexcept;
