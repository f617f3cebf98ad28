/*
 * Hooks a vectored handler that answers the heap-corruption code alone with a dump and passes
 * every exception on.
 */
#include "diagnostics/HeapCorruptionHandler.h"

#include <atomic>

namespace {

constexpr DWORD heapCorruption = 0xC0000374;

// The handler has no context argument of its own.
std::atomic<HeapCorruptionHandler::Dumps*> dumpsOfHandler{nullptr};

}  // namespace

HeapCorruptionHandler::HeapCorruptionHandler(Dumps& dumps) : dumps_(&dumps) {
  // Set before the handler is added, so its first call already finds a target.
  dumpsOfHandler = dumps_;
  add(true, &HeapCorruptionHandler::onException);
}

HeapCorruptionHandler::~HeapCorruptionHandler() {
  Dumps* own = dumps_;
  // Clears the target only while it is still this object's own.
  dumpsOfHandler.compare_exchange_strong(own, nullptr);
}

LONG CALLBACK HeapCorruptionHandler::onException(EXCEPTION_POINTERS* pointers) {
  if (pointers->ExceptionRecord->ExceptionCode == heapCorruption) {
    try {
      if (Dumps* dumps = dumpsOfHandler) dumps->writeCrashDump(pointers);
    } catch (...) {
    }
  }
  return EXCEPTION_CONTINUE_SEARCH;
}
