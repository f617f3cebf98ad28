// Logs through the module's library in a process of its own.
// Usage: tevra_log_probe COUNT LEVEL TEXT [LEVEL TEXT]...: every pair COUNT times, in order.
#include <cstdlib>

#include "runtime/LogManager.h"

int wmain(int argc, wchar_t** argv) {
  if (argc < 4 || argc % 2 != 0) return 2;
  const int count = _wtoi(argv[1]);
  for (int round = 0; round < count; ++round)
    for (int pair = 2; pair + 1 < argc; pair += 2) LogManager::instance().log(_wtoi(argv[pair]), argv[pair + 1]);
  return 0;
}
