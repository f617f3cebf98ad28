#include "diagnostics/HeapCorruptionHandler.h"

#include <atomic>

#include "diagnostics/CrashDump.h"

namespace {

constexpr DWORD heapCorruption = 0xC0000374;

// The handler has no context argument of its own.
std::atomic<CrashDumpInfo*> dumpsOfHandler{nullptr};

}  // namespace

HeapCorruptionHandler::HeapCorruptionHandler(CrashDumpInfo& dumps) {
  if (!dumps.enabled()) return;
  dumps_ = &dumps;
  dumpsOfHandler = dumps_;
  add(true, &HeapCorruptionHandler::onException);
}

HeapCorruptionHandler::~HeapCorruptionHandler() {
  CrashDumpInfo* own = dumps_;
  dumpsOfHandler.compare_exchange_strong(own, nullptr);
}

LONG CALLBACK HeapCorruptionHandler::onException(EXCEPTION_POINTERS* pointers) {
  if (pointers->ExceptionRecord->ExceptionCode == heapCorruption) {
    try {
      if (CrashDumpInfo* dumps = dumpsOfHandler) dumps->writeCrashDump(pointers);
    } catch (...) {
    }
  }
  return EXCEPTION_CONTINUE_SEARCH;
}
