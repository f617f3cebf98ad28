#include "runtime/SehTranslator.h"

#include <atomic>

#include "runtime/vexception.h"

namespace {
std::atomic<CrashDumpWriter> installedWriter{nullptr};
}  // namespace

CrashDumpWriter setCrashDumpWriter(CrashDumpWriter writer) noexcept { return installedWriter.exchange(writer); }

void translateStructuredException(unsigned int code, _EXCEPTION_POINTERS* pointers) {
  // A fault while translating must reach the normal handlers, not come back here.
  SehTranslatorScope none(nullptr);
  try {
    if (const CrashDumpWriter writer = installedWriter.load()) writer(pointers);
  } catch (...) {
  }
  throw cwrpexception(code);
}
