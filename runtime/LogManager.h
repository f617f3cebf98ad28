#pragma once
// The front of the module's logging: every line and exception the library reports goes to the
// module's own sinks (the panel's daily debug file, the panel's event log, the console), which
// the diagnostics layer attaches when the module loads, and to the registered handlers (the
// installer session while an export runs). Which level reaches the event log and the console
// is decided by a switch table that every module of the process built on this library shares.
#include <atomic>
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

// The module's own sinks, in the order a line reaches them: the debug file, then the event log
// and the console where the switch table lets its level through.
class ILogSinks {
 public:
  // The panel's "Debug" switch.
  virtual bool debugOn() noexcept = 0;
  virtual void writeDebugFile(int level, const std::wstring& text) = 0;
  virtual void report(int level, const std::wstring& text) = 0;
  // `printed`: the table's mark that something was printed to the console already.
  virtual void print(const std::wstring& text, unsigned char& printed) = 0;

 protected:
  ~ILogSinks() = default;
};

class LogManager {
 public:
  // Created on first use, together with the shared switch table if the process has none yet.
  static LogManager& instance();

  // When the module loads, without making the manager: the sinks (never destroyed) get every
  // line from then on, in place of those returned. Detached in the ordered unload, they get
  // no more lines.
  static ILogSinks* attachSinks(ILogSinks& sinks) noexcept;
  static void detachSinks() noexcept;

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

 private:
  LogManager() noexcept;
  ~LogManager() = default;  // never called: see instance()

  void route(int level, const std::wstring& text, const vexception* exception) noexcept;
  void routeToSinks(ILogSinks& sinks, int level, const std::wstring& text) noexcept;
  void releaseHandlers() noexcept;

  static std::atomic<ILogSinks*> sinks_;
  unsigned char* switches_ = nullptr;  // in the shared context; none once the module lets it go
  std::vector<ILogHandler*> handlers_;
};
