#include "runtime/Strings.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "runtime/vexception.h"

namespace formatting {

// The underscore forms are the C runtime's own: "%s" is a wide string whatever
// printf flavour the compiler's C library selects.
int countV(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  const int count = _vscwprintf(format, args);
  va_end(args);
  if (count < 0)
    throw ArgumentException(L"_scwprintf() failed: invalid arguments", VLOC("getFormatStringSize"));
  return count;
}

std::wstring formatV(const wchar_t* format, int count, ...) {
  std::wstring text(size_t(count), L'\0');
  va_list args;
  va_start(args, count);
  const int written = _vsnwprintf(&text[0], size_t(count) + 1, format, args);
  va_end(args);
  if (written < 0) throw ArgumentException(L"swprintf() failed: invalid arguments", VLOC("formatString"));
  return text;
}

int formatIntoV(wchar_t* buffer, size_t capacity, const wchar_t* format, ...) {
  if (capacity == 0) return -1;
  va_list args;
  va_start(args, format);
  const int written = _vsnwprintf(buffer, capacity, format, args);
  va_end(args);
  if (written < 0 || size_t(written) >= capacity) {
    buffer[capacity - 1] = L'\0';
    return -1;
  }
  return written;
}

}  // namespace formatting

std::string cstr(const std::wstring& wide, unsigned codePage) {
  if (wide.empty()) return {};
  const int size = WideCharToMultiByte(codePage, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
  if (size == 0)
    throwOsError(L"Maps a wide-character (Unicode) string to a character stringz", GetLastError(), VLOC("cstr"));
  std::string narrow(size_t(size), '\0');
  WideCharToMultiByte(codePage, 0, wide.data(), int(wide.size()), &narrow[0], size, nullptr, nullptr);
  return narrow;
}

std::wstring wstr(const std::string& narrow, unsigned codePage) {
  if (narrow.empty()) return {};
  const int size = MultiByteToWideChar(codePage, 0, narrow.data(), int(narrow.size()), nullptr, 0);
  if (size == 0)
    throwOsError(L"Maps a character string to a wide-character (Unicode) string failed", GetLastError(), VLOC("wstr"));
  std::wstring wide(size_t(size), L'\0');
  MultiByteToWideChar(codePage, 0, narrow.data(), int(narrow.size()), &wide[0], size);
  return wide;
}

std::wstring tFromOEM(const std::string& narrow) {
  std::wstring wide(narrow.size() + 1, L'\0');
  if (!OemToCharBuffW(narrow.c_str(), &wide[0], DWORD(narrow.size() + 1)))
    throwOsError(L"OemToCharBuffW", GetLastError(), VLOC("tFromOEM"));
  wide.resize(wcslen(wide.c_str()));
  return wide;
}

std::string tToOEM(const std::wstring& wide) {
  std::string narrow(wide.size() + 1, '\0');
  if (!CharToOemBuffW(wide.c_str(), &narrow[0], DWORD(wide.size() + 1)))
    throwOsError(L"CharToOemBuffW", GetLastError(), VLOC("tToOEM"));
  narrow.resize(strlen(narrow.c_str()));
  return narrow;
}

std::wstring decimalText(int32_t value) { return std::to_wstring(value); }
std::wstring decimalText(uint32_t value) { return std::to_wstring(value); }
