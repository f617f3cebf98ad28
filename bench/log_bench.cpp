// The cost of one log line, against a baseline measured in the same run:
// - an Info line with "Debug" off, which only the handlers get, against one read of "Debug"
//   from the registry (what every line would cost at least if the switch were not cached);
// - an Error line in the debug file, against opening, appending to and closing a file by hand
//   (what the configuration reads and the named mutex add per line).
// It points PRODUCT_ROOT_D of its prefix at a temporary folder for the run and puts the
// configuration back afterwards: do not run it while unit tests use the same prefix.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

#include "config/ConfigurationValues.h"
#include "diagnostics/DebugSwitch.h"
#include "runtime/ExecuteContext.h"
#include "runtime/LogManager.h"
#include "support/Scratch.h"
#include "system/Configuration.h"

namespace {

constexpr int kRuns = 5;

double bestMicroseconds(int count, const std::function<void()>& line) {
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  double best = 1e300;
  for (int run = 0; run < kRuns; ++run) {
    QueryPerformanceCounter(&start);
    for (int i = 0; i < count; ++i) line();
    QueryPerformanceCounter(&end);
    best = std::min(best, double(end.QuadPart - start.QuadPart) * 1e6 / double(frequency.QuadPart) / count);
  }
  return best;
}

class Counter : public ILogHandler {
 public:
  void log(int, const std::wstring& text) override { total_ += text.size(); }
  size_t total_ = 0;
};

void appendByHand(const std::wstring& path, const std::wstring& line) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  SetFilePointer(file, 0, nullptr, FILE_END);
  DWORD done = 0;
  WriteFile(file, line.data(), DWORD(line.size() * sizeof(wchar_t)), &done, nullptr);
  CloseHandle(file);
}

void report(const char* what, double measured, const char* baseline, double base) {
  std::printf("%-34s %9.2f us/line   %-28s %9.2f us/line   ratio %.2f\n", what, measured, baseline, base,
              measured / base);
}

}  // namespace

int main() {
  ScratchFolder root;
  CreateDirectoryW((root / L"admin").c_str(), nullptr);
  CreateDirectoryW((root / L"admin\\logs").c_str(), nullptr);
  ConfigurationValues config;
  config.setText(L"PRODUCT_ROOT_D", root.path());
  config.setDword(L"Debug", 0);
  config.remove(L"log_debug_enabled");
  for (int i = 0; i < 16; ++i) debugSwitchOn();

  LogManager& manager = LogManager::instance();
  // Only the debug file and the handlers: console and event log are other costs.
  unsigned char* switches = executeContext().logSwitches;
  unsigned char saved[LogSwitch::size];
  std::copy(switches, switches + LogSwitch::size, saved);
  std::fill(switches, switches + LogSwitch::printed, 0);

  Counter counter;
  manager.addHandler(&counter);
  const std::wstring text = L"Custom action 'x' (Order: 3) with condition '1' has been evaluated to: true";
  const double routed = bestMicroseconds(100000, [&] { manager.log(LogInfo, text); });
  const double read = bestMicroseconds(2000, [] {
    DWORD value = 0;
    configuration::lookup(L"Debug", value);
  });
  manager.removeHandler(&counter);
  report("Info line, Debug off, one handler", routed, "one read of \"Debug\"", read);

  // Taken in turns, so that a busy machine weighs on both alike.
  const std::wstring byHand = root / L"by-hand.log";
  const std::wstring line = L"2024/01/31 14:05:09.042 1234 5678 Error: " + text + L"\r\n";
  double filed = 1e300, plain = 1e300;
  for (int turn = 0; turn < 4; ++turn) {
    filed = std::min(filed, bestMicroseconds(400, [&] { manager.log(LogError, text); }));
    plain = std::min(plain, bestMicroseconds(400, [&] { appendByHand(byHand, line); }));
  }
  report("Error line in the debug file", filed, "open, append, close by hand", plain);

  std::copy(saved, saved + LogSwitch::size, switches);
  return counter.total_ == 0;
}
