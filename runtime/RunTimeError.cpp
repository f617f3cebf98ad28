#include "runtime/RunTimeError.h"

#include <windows.h>

#include <vector>

std::wstring systemErrorText(uint32_t code) {
  std::vector<wchar_t> buffer(256);
  for (;;) {
    // Inserts stay as written: there are no arguments for them.
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                       MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buffer.data(), DWORD(buffer.size() - 1), nullptr);
    if (length != 0) {
      std::wstring text(buffer.data(), length);
      if (!text.empty() && text.back() == L'\n') {
        text.pop_back();
        if (!text.empty() && text.back() == L'\r') text.pop_back();
      }
      return text;
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
    buffer.resize(buffer.size() * 2 + 2);
  }
  if (code >= 0x80040200u && code <= 0x8004FFFFu && ((code - 0x200u) & 0xFFFFu) != 0)
    return formatString(L"IDispatch error #%d", int((code - 0x200u) & 0xFFFFu));
  return formatString(L"Unknown error 0x%0lX", static_cast<unsigned long>(code));
}

namespace RunTime {
namespace {
template <class E>
[[noreturn]] void raise(const std::string& text) {
  throw E(text);
}
}  // namespace

void throwErrorText(const std::wstring& message, uint32_t errorCode) {
  if (errorCode == 0) raise<std::runtime_error>(cstr(message, CP_ACP));
  const std::string text =
      cstr(formatString(L"%s: (%d) %s", message, int(errorCode), systemErrorText(errorCode)), CP_ACP);
  // The cases need no break because raise never returns.
  switch (errorCode) {
    case 2: case 3: raise<PathNotFoundException>(text);
    case 5: raise<AccessDeniedException>(text);
    case 6: raise<InvalidHandleException>(text);
    case 15: case 26: case 34: case 123: case 161: case 267: raise<InvalidPathException>(text);
    case 32: case 33: case 36: raise<SharingViolationException>(text);
    case 80: case 183: raise<AlreadyExistsException>(text);
    case 145: raise<DirectoryNotEmptyException>(text);
    case 1332: raise<NoneMappedException>(text);
    default: raise<std::runtime_error>(text);
  }
}
}  // namespace RunTime
