#pragma once
// The module's exception tree: the pure root (runtime/text/ExceptionTrace.h) and the
// failures that carry a system error code.
#include <cstdint>
#include <string>

#include "runtime/text/ExceptionTrace.h"

class vosexception : public vexception {
 public:
  vosexception(uint32_t errorCode, const std::wstring& what, ThrowLocation location);
  uint32_t errorCode() const { return errorCode_; }

 private:
  uint32_t errorCode_;
};

#define TEVRA_OS_EXCEPTION(name)            \
  class name : public vosexception {        \
   public:                                  \
    using vosexception::vosexception;       \
  }
TEVRA_OS_EXCEPTION(VFileNotFoundException);
TEVRA_OS_EXCEPTION(VPathNotFoundException);
TEVRA_OS_EXCEPTION(VAccessDeniedException);
TEVRA_OS_EXCEPTION(VOutOfMemoryException);
TEVRA_OS_EXCEPTION(VSharingViolationException);
TEVRA_OS_EXCEPTION(VEOFException);
TEVRA_OS_EXCEPTION(VFileExistsException);
TEVRA_OS_EXCEPTION(VInsufficientBufferException);
TEVRA_OS_EXCEPTION(VAlreadyExistsException);
TEVRA_OS_EXCEPTION(VPipeClosedException);
TEVRA_OS_EXCEPTION(VServiceDoesNotExistException);
TEVRA_OS_EXCEPTION(VServiceMarkedForDeleteException);
TEVRA_OS_EXCEPTION(VServiceAlreadyExistsException);
TEVRA_OS_EXCEPTION(VPasswordTooShortException);
#undef TEVRA_OS_EXCEPTION

class ArgumentException : public vexception {
 public:
  using vexception::vexception;
};

// A structured exception turned into a C++ one; only boundaries catch it.
class cwrpexception {
 public:
  explicit cwrpexception(uint32_t code) : code(code) {}
  uint32_t code;
};

// The system's text for `code` plus " (Error code N)" and " at <what>" when given.
std::wstring osErrorText(uint32_t code, const std::wstring* what);

// Throws the class chosen by `errorCode`, built from (errorCode, text, location).
[[noreturn]] void throwOsError(const std::wstring& text, uint32_t errorCode, ThrowLocation location);
