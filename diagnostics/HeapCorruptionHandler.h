#pragma once
// Heap corruption ends the process without passing any boundary: a handler first in line
// dumps it and lets every later handler see it as before.
#include "runtime/VectoredExceptionHandler.h"

class HeapCorruptionHandler : public VectoredExceptionHandler {
 public:
  // Where the handler's dump goes: the crash dumps that registered it.
  class Dumps {
   public:
    virtual void writeCrashDump(EXCEPTION_POINTERS* pointers) = 0;

   protected:
    ~Dumps() = default;
  };

  // One handler at a time: a later one takes over.
  explicit HeapCorruptionHandler(Dumps& dumps);
  ~HeapCorruptionHandler() override;

 private:
  static LONG CALLBACK onException(EXCEPTION_POINTERS* pointers);

  Dumps* dumps_ = nullptr;
};
