#include "diagnostics/LogSinks.h"

#include <windows.h>

#include <cstdio>
#include <new>

#include "diagnostics/DebugSwitch.h"
#include "diagnostics/EventLog.h"
#include "diagnostics/LogFile.h"
#include "runtime/LogManager.h"
#include "runtime/ModuleUnload.h"
#include "runtime/Strings.h"
#include "runtime/text/LogText.h"

namespace {

class ModuleLogSinks : public ILogSinks {
 public:
  bool debugOn() noexcept override { return debugSwitchOn(); }

  // Unsigned: a level outside the table is written whatever "Debug" says. The switch is asked
  // only for the levels that it decides.
  void writeDebugFile(int level, const std::wstring& text) override {
    if (unsigned(level) > unsigned(LogResult) || debugSwitchOn()) LogFile(L"debug", true).write(fileLevelText(level, text));
  }

  void report(int level, const std::wstring& text) override { eventSource_.report(level, text); }

  // Consecutive messages are separated by one line feed; the last one has none.
  void print(const std::wstring& text, unsigned char& printed) override {
    const std::string utf8 = cstr(text, CP_UTF8);
    if (printed)
      std::printf("\n");
    else
      printed = 1;
    std::printf("%s", utf8.c_str());
    std::fflush(stdout);
  }

  void deregisterEventSource() noexcept { eventSource_.deregister(); }

 private:
  eventlog::Source eventSource_;
};

// Never destroyed: a line that another thread logs while the module unloads may still be in
// a sink after the detachment.
ModuleLogSinks& moduleSinks() {
  alignas(ModuleLogSinks) static unsigned char storage[sizeof(ModuleLogSinks)];
  static ModuleLogSinks* const sinks = new (storage) ModuleLogSinks();
  return *sinks;
}

}  // namespace

void attachLogSinks() noexcept {
  try {
    LogManager::attachSinks(moduleSinks());
  } catch (...) {
    return;
  }
  ModuleUnload::atUnload(ModuleUnload::DeregisterEventSource, []() noexcept { moduleSinks().deregisterEventSource(); });
  ModuleUnload::atUnload(ModuleUnload::DetachLogSinks, LogManager::detachSinks);
}
