// A process of its own for the crash-dump settings, which the library reads when the process
// starts, and for the trimming of the dump folder when it ends.
// Usage: tevra_crash_probe [--fault]: prints "handler 1" or "handler 0" (whether the heap-
// corruption handler is registered); with --fault then "thread <id>" and the full text of an
// access violation that happened on that thread inside a boundary.
#include <windows.h>

#include <cstdio>
#include <cwchar>

#include "runtime/Boundary.h"
#include "diagnostics/CrashDump.h"

namespace {

#ifdef _MSC_VER
__declspec(noinline)
#else
__attribute__((noinline))
#endif
void writeTo(volatile int* address) {
  *address = 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const CrashDumpInfo* dumps = moduleCrashDumps();
  std::printf("handler %d\n", dumps && dumps->hasHeapCorruptionHandler() ? 1 : 0);
  if (argc > 1 && std::wcscmp(argv[1], L"--fault") == 0) {
    std::printf("thread %lu\n", GetCurrentThreadId());
    try {
      VBOUNDARY("crashProbe::fault", L"write through null", [] { writeTo(nullptr); });
    } catch (const vexception& e) {
      std::printf("%ls", e.fullText().c_str());
    }
  }
  return 0;
}
