#pragma once
// The narrow exception family of the low-level process, security and file-handle code.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "runtime/Strings.h"

namespace RunTime {

#define TEVRA_RUNTIME_EXCEPTION(name)          \
  class name : public std::runtime_error {     \
   public:                                     \
    using std::runtime_error::runtime_error;   \
  }
TEVRA_RUNTIME_EXCEPTION(PathNotFoundException);
TEVRA_RUNTIME_EXCEPTION(InvalidPathException);
TEVRA_RUNTIME_EXCEPTION(AccessDeniedException);
TEVRA_RUNTIME_EXCEPTION(SharingViolationException);
TEVRA_RUNTIME_EXCEPTION(AlreadyExistsException);
TEVRA_RUNTIME_EXCEPTION(DirectoryNotEmptyException);
TEVRA_RUNTIME_EXCEPTION(NoneMappedException);
TEVRA_RUNTIME_EXCEPTION(InvalidHandleException);
#undef TEVRA_RUNTIME_EXCEPTION

// Throws the class chosen by `errorCode` with "message: (code) system text"; code 0 throws the bare message.
[[noreturn]] void throwErrorText(const std::wstring& message, uint32_t errorCode);

template <class... Args>
[[noreturn]] void throwError(const wchar_t* format, uint32_t errorCode, const Args&... args) {
  throwErrorText(formatString(format, args...), errorCode);
}

}  // namespace RunTime

// The system message for `code` with the inserts formatted, or a fixed fallback.
std::wstring systemErrorText(uint32_t code);
