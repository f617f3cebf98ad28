// The log manager's sinks, handlers and switch table, and the module's unload order. The
// module's own sinks depend on the panel's configuration: they are tested in config/, where
// tests may change it.
#include <windows.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/ExecuteContext.h"
#include "runtime/LogManager.h"
#include "runtime/ModuleUnload.h"
#include "runtime/vexception.h"
#include "support/ThreadTestSupport.h"

namespace {

// Checks the order of unload steps, the way the log manager passes messages to its handlers, and
// the default log switches. The unload tests register functions that append a number to this one
// list, so its content is the order of the calls; both clear it before they run any step. The
// handler tests add local objects to the process-wide LogManager and must remove them before they
// go out of scope.
std::vector<int> unloaded;

// The number is a template argument because a step takes a function without parameters; each N
// gives a separate function to register.
template <int N>
void noteUnload() noexcept {
  unloaded.push_back(N);
}

TEST(ModuleUnload, StepsRunInTheirOrderAndLastRegisteredFirstWithinOne) {
  ModuleUnload::Steps steps;
  unloaded.clear();
  EXPECT_TRUE(steps.add(ModuleUnload::ReleaseSharedContext, noteUnload<50>));
  EXPECT_TRUE(steps.add(ModuleUnload::DeregisterEventSource, noteUnload<20>));
  EXPECT_TRUE(steps.add(ModuleUnload::ReleaseSharedContext, noteUnload<51>));
  EXPECT_TRUE(steps.add(ModuleUnload::CloseServiceConnections, noteUnload<30>));
  EXPECT_TRUE(steps.add(ModuleUnload::DeleteCriticalSections, noteUnload<40>));
  EXPECT_TRUE(steps.add(ModuleUnload::PruneCrashDumps, noteUnload<10>));
  EXPECT_TRUE(steps.add(ModuleUnload::DetachLogSinks, noteUnload<60>));
  EXPECT_TRUE(steps.add(ModuleUnload::ReleaseLogHandlers, noteUnload<25>));
  steps.run();
  EXPECT_EQ(unloaded, (std::vector<int>{10, 20, 25, 30, 40, 51, 50, 60}));
  steps.run();
  EXPECT_EQ(unloaded.size(), 8u) << "a run forgets what it ran";
}

TEST(ModuleUnload, AFullStepRefusesMore) {
  ModuleUnload::Steps steps;
  unloaded.clear();
  // The same function fills every place, so repeats count towards the limit. The refused 2 must be
  // missing from the result, while another step still accepts 3.
  for (int i = 0; i < ModuleUnload::Steps::perStep; ++i)
    EXPECT_TRUE(steps.add(ModuleUnload::PruneCrashDumps, noteUnload<1>));
  EXPECT_FALSE(steps.add(ModuleUnload::PruneCrashDumps, noteUnload<2>));
  EXPECT_TRUE(steps.add(ModuleUnload::DeleteCriticalSections, noteUnload<3>));
  steps.run();
  std::vector<int> expected(ModuleUnload::Steps::perStep, 1);
  expected.push_back(3);
  EXPECT_EQ(unloaded, expected);
}

// Keeps what it is given, as text or as the exception itself.
class Recorder : public ILogHandler {
 public:
  Recorder(std::vector<std::wstring>& into, const wchar_t* name) : into_(into), name_(name) {}
  void log(int level, const std::wstring& text) override {
    into_.push_back(name_ + L" " + std::to_wstring(level) + L" " + text);
  }
  void logException(int level, const vexception& e) override {
    // Without a trace there is no function to name. The base class then turns the exception into
    // text and hands it to log(), which is why "bare" is recorded without the word "exception".
    if (e.trace().empty()) return ILogHandler::logException(level, e);
    into_.push_back(name_ + L" exception " + std::to_wstring(level) + L" " + e.message() + L" at " +
                    std::wstring(e.trace()[0].function.begin(), e.trace()[0].function.end()));
  }

 private:
  std::vector<std::wstring>& into_;
  std::wstring name_;
};

class Throwing : public ILogHandler {
 public:
  void log(int, const std::wstring&) override { throw std::runtime_error("handler fails"); }
};

TEST(LogHandlers, EveryHandlerInRegistrationOrderEvenAfterOneFails) {
  std::vector<std::wstring> seen;
  Recorder first(seen, L"first"), second(seen, L"second");
  Throwing failing;
  LogManager& manager = LogManager::instance();
  manager.addHandler(&first);
  // Placed between the two recorders, so the second one sees a message only if the manager carries
  // on after the throw.
  manager.addHandler(&failing);
  manager.addHandler(&second);
  manager.log(LogError, L"%s=%d", std::wstring(L"n"), 7);
  manager.logException(LogUnexpected, vexception(L"broken", VLOC("Some::where")));
  manager.logException(LogWarning, vexception(L"bare"));
  manager.removeHandler(&first);
  manager.removeHandler(&failing);
  manager.removeHandler(&second);
  manager.log(LogError, L"after removal");
  EXPECT_EQ(seen, (std::vector<std::wstring>{L"first 3 n=7", L"second 3 n=7", L"first exception 4 broken at Some::where",
                                             L"second exception 4 broken at Some::where", L"first 1 bare",
                                             L"second 1 bare"}));
}

TEST(LogHandlers, RemovingTakesOutEveryEntryOfTheHandler) {
  std::vector<std::wstring> seen;
  Recorder twice(seen, L"twice"), other(seen, L"other");
  LogManager& manager = LogManager::instance();
  manager.addHandler(&twice);
  manager.addHandler(&other);
  // Registered on both sides of the other handler: "a" arrives as twice, other, twice. One removal
  // must take out both entries, which leaves "b" to the other handler alone.
  manager.addHandler(&twice);
  manager.log(LogError, L"a");
  manager.removeHandler(&twice);
  manager.log(LogError, L"b");
  manager.removeHandler(&other);
  EXPECT_EQ(seen, (std::vector<std::wstring>{L"twice 3 a", L"other 3 a", L"twice 3 a", L"other 3 b"}));
}

class RecordingSinks : public ILogSinks {
 public:
  explicit RecordingSinks(std::vector<std::wstring>& into) : into_(into) {}
  bool debugOn() noexcept override { return false; }
  void writeDebugFile(int level, const std::wstring& text) override { note(L"file", level, text); }
  void report(int level, const std::wstring& text) override { note(L"event", level, text); }
  void print(const std::wstring& text, unsigned char&) override { note(L"console", -1, text); }

 private:
  void note(const wchar_t* sink, int level, const std::wstring& text) {
    into_.push_back(std::wstring(sink) + L" " + std::to_wstring(level) + L" " + text);
  }
  std::vector<std::wstring>& into_;
};

// The unit tests' prefix has no "Debug" value: Error reaches the event log and the console,
// Info neither, and a level outside the table only the debug file.
TEST(LogSinks, ALineGoesToTheDebugFileTheEventLogTheConsoleThenTheHandlersUntilDetached) {
  std::vector<std::wstring> seen;
  RecordingSinks sinks(seen);
  Recorder handler(seen, L"handler");
  LogManager& manager = LogManager::instance();
  manager.addHandler(&handler);
  ILogSinks* const moduleSinks = LogManager::attachSinks(sinks);
  manager.log(LogError, L"e");
  manager.log(LogInfo, L"i");
  manager.log(7, L"x");
  LogManager::detachSinks();
  manager.log(LogError, L"after");
  if (moduleSinks) LogManager::attachSinks(*moduleSinks);
  manager.removeHandler(&handler);
  EXPECT_NE(moduleSinks, nullptr) << "the module's own sinks were attached when the program loaded";
  EXPECT_EQ(seen, (std::vector<std::wstring>{L"file 3 e", L"event 3 e", L"console -1 e", L"handler 3 e", L"file 0 i",
                                             L"handler 0 i", L"file 7 x", L"handler 7 x", L"handler 3 after"}));
}

// The unit tests' prefix has no "Debug" value: the defaults without it.
TEST(LogSwitches, DefaultsInTheSharedContext) {
  // The result is dropped; the call makes sure the manager exists before its table is read.
  LogManager::instance();
  const unsigned char* table = executeContext().logSwitches;
  ASSERT_NE(table, nullptr);
  // Indexed by switch number: 2 to 5 and 9 to 11 are on, the rest off.
  const unsigned char expected[LogSwitch::printed] = {0, 0, 1, 1, 1, 1, 0, 0, 0, 1, 1, 1};
  EXPECT_EQ(std::vector<unsigned char>(table, table + LogSwitch::printed),
            std::vector<unsigned char>(expected, expected + LogSwitch::printed));
}

}  // namespace
