// Logs through the module's library in a process of its own.
// Usage: tevra_log_probe [--handler] COUNT LEVEL TEXT [LEVEL TEXT]...: every pair COUNT times,
// in order. With --handler a handler that is never removed echoes each line to standard error
// and says so there when the module's unload destroys it.
#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include "runtime/LogManager.h"

namespace {

class EchoHandler : public ILogHandler {
 public:
  ~EchoHandler() override { std::fprintf(stderr, "probe handler destroyed\n"); }
  void log(int level, const std::wstring& text) override {
    std::fprintf(stderr, "probe handler %d %ls\n", level, text.c_str());
  }
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  int first = 1;
  if (argc > 1 && std::wcscmp(argv[1], L"--handler") == 0) {
    LogManager::instance().addHandler(new EchoHandler);
    ++first;
  }
  if (argc - first < 3 || (argc - first) % 2 != 1) return 2;
  const int count = _wtoi(argv[first]);
  for (int round = 0; round < count; ++round)
    for (int pair = first + 1; pair + 1 < argc; pair += 2) LogManager::instance().log(_wtoi(argv[pair]), argv[pair + 1]);
  return 0;
}
