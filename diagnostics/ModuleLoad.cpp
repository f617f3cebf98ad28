// Nothing refers to this file: every program and module of the library links it as an object
// of its own, and its static object attaches the diagnostics when the image loads.
#include "diagnostics/CrashDump.h"
#include "diagnostics/LogSinks.h"

namespace {

struct AtLoad {
  AtLoad() noexcept {
    attachLogSinks();
    attachModuleCrashDumps();
  }
} atLoad;

}  // namespace
