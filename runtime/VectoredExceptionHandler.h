#pragma once
// One registration of a vectored exception handler, removed when the object goes: the host
// process lives on after the module unloads and must not call into freed code.
#include <windows.h>

class VectoredExceptionHandler {
 public:
  virtual ~VectoredExceptionHandler();
  VectoredExceptionHandler(const VectoredExceptionHandler&) = delete;
  VectoredExceptionHandler& operator=(const VectoredExceptionHandler&) = delete;

  bool registered() const { return registration_ != nullptr; }

 protected:
  VectoredExceptionHandler() = default;
  // `first`: ahead of every handler registered so far.
  void add(bool first, PVECTORED_EXCEPTION_HANDLER handler) noexcept;

 private:
  PVOID registration_ = nullptr;
};
