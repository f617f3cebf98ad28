/*
 * Turns system error codes into typed exceptions and exceptions into readable text. throwOsError
 * picks a class by code and raise constructs it; the vosexception constructor then has osErrorText
 * compose the message. fullText later appends the collected trace to that message.
 * throwOutOfMemory takes a shorter way and throws a plain vexception, without an error code or a
 * location, so a handler for vosexception does not catch it.
 */
#include "runtime/vexception.h"

#include <windows.h>

#include "runtime/Strings.h"

std::wstring vexception::fullText() const {
  std::wstring text = message_;
  for (const ThrowLocation& location : trace_) {
    text += L"\n   at ";
    text += location.context;
    text += L"(";
    text += wstr(location.function, CP_ACP);
    text += L" line ";
    text += decimalText(location.line);
    text += L")";
  }
  return text;
}

// osErrorText gets a non-null `what` here, so " at " is appended even when the text is empty.
vosexception::vosexception(uint32_t errorCode, const std::wstring& what, ThrowLocation location)
    : vexception(osErrorText(errorCode, &what), std::move(location)), errorCode_(errorCode) {}

std::wstring osErrorText(uint32_t code, const std::wstring* what) {
  // Built first because the known and the unknown message both end with it. Code 5 with "open"
  // gives " (Error code 5) at open".
  std::wstring suffix = formatString(L" (Error code %lu)", static_cast<unsigned long>(code));
  if (what) suffix += L" at " + *what;
  wchar_t* system = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in `system`, hence
  // the cast and the LocalFree below. IGNORE_INSERTS leaves marks such as %1 as they are, since no
  // arguments are passed for them.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&system), 0, nullptr);
  if (length == 0 || !system) return L"Unknown error" + suffix;
  // Copied before the buffer is freed. The line ends that close a system message are then cut, or
  // the suffix would start on a new line.
  std::wstring text(system, length);
  LocalFree(system);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n')) text.pop_back();
  return text + suffix;
}

namespace {
// Being noreturn, it lets the cases of throwOsError stand without a break.
template <class E>
[[noreturn]] void raise(uint32_t code, const std::wstring& text, ThrowLocation& location) {
  throw E(code, text, std::move(location));
}
}  // namespace

void throwOsError(const std::wstring& text, uint32_t errorCode, ThrowLocation location) {
  // The specific classes are siblings under vosexception: a handler for one does not see the
  // others, a handler for the base sees them all.
  switch (errorCode) {
    case ERROR_FILE_NOT_FOUND: raise<VFileNotFoundException>(errorCode, text, location);
    case ERROR_PATH_NOT_FOUND: raise<VPathNotFoundException>(errorCode, text, location);
    case ERROR_ACCESS_DENIED: raise<VAccessDeniedException>(errorCode, text, location);
    case ERROR_OUTOFMEMORY: raise<VOutOfMemoryException>(errorCode, text, location);
    case ERROR_SHARING_VIOLATION: raise<VSharingViolationException>(errorCode, text, location);
    case ERROR_HANDLE_EOF: raise<VEOFException>(errorCode, text, location);
    case ERROR_FILE_EXISTS: raise<VFileExistsException>(errorCode, text, location);
    case ERROR_INSUFFICIENT_BUFFER: raise<VInsufficientBufferException>(errorCode, text, location);
    case ERROR_ALREADY_EXISTS: raise<VAlreadyExistsException>(errorCode, text, location);
    case ERROR_NO_DATA: raise<VPipeClosedException>(errorCode, text, location);
    case ERROR_SERVICE_DOES_NOT_EXIST: raise<VServiceDoesNotExistException>(errorCode, text, location);
    case ERROR_SERVICE_MARKED_FOR_DELETE: raise<VServiceMarkedForDeleteException>(errorCode, text, location);
    case ERROR_SERVICE_EXISTS: raise<VServiceAlreadyExistsException>(errorCode, text, location);
    case 2245 /* NERR_PasswordTooShort */: raise<VPasswordTooShortException>(errorCode, text, location);
    // An unlisted code loses nothing but its own class; errorCode() still returns it.
    default: raise<vosexception>(errorCode, text, location);
  }
}

void throwOutOfMemory() { throw vexception(osErrorText(ERROR_OUTOFMEMORY, nullptr)); }
