#pragma once
// Heap corruption ends the process without passing any boundary: a handler first in line
// dumps it and lets every later handler see it as before.
#include "runtime/VectoredExceptionHandler.h"

class CrashDumpInfo;

class HeapCorruptionHandler : public VectoredExceptionHandler {
 public:
  // Registers only when `dumps` is enabled. One handler at a time: a later one takes over.
  explicit HeapCorruptionHandler(CrashDumpInfo& dumps);
  ~HeapCorruptionHandler() override;

 private:
  static LONG CALLBACK onException(EXCEPTION_POINTERS* pointers);

  CrashDumpInfo* dumps_ = nullptr;
};
