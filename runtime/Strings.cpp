#include "runtime/Strings.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <new>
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

namespace {

// Conversion buffers run out of memory as the exception tree's out-of-memory failure.
template <class Text>
Text sizedText(int size) {
  try {
    return Text(size_t(size), typename Text::value_type());
  } catch (const std::bad_alloc&) {
    throwOutOfMemory();
  }
}

// Both directions measure first and keep every character, embedded NULs included.
std::string toBytes(const std::wstring& wide, unsigned codePage, const wchar_t* failure, const char* function) {
  if (wide.empty()) return {};
  const int size = WideCharToMultiByte(codePage, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
  if (size == 0) throwOsError(failure, GetLastError(), ThrowLocation{std::wstring(), function, __LINE__});
  std::string narrow = sizedText<std::string>(size);
  WideCharToMultiByte(codePage, 0, wide.data(), int(wide.size()), &narrow[0], size, nullptr, nullptr);
  return narrow;
}

std::wstring toWide(const std::string& narrow, unsigned codePage, const wchar_t* failure, const char* function) {
  if (narrow.empty()) return {};
  const int size = MultiByteToWideChar(codePage, 0, narrow.data(), int(narrow.size()), nullptr, 0);
  if (size == 0) throwOsError(failure, GetLastError(), ThrowLocation{std::wstring(), function, __LINE__});
  std::wstring wide = sizedText<std::wstring>(size);
  MultiByteToWideChar(codePage, 0, narrow.data(), int(narrow.size()), &wide[0], size);
  return wide;
}

}  // namespace

std::string cstr(const std::wstring& wide, unsigned codePage) {
  return toBytes(wide, codePage, L"Maps a wide-character (Unicode) string to a character stringz", "cstr");
}

std::wstring wstr(const std::string& narrow, unsigned codePage) {
  return toWide(narrow, codePage, L"Maps a character string to a wide-character (Unicode) string failed", "wstr");
}

// A double-byte OEM code page needs two bytes for most non-ASCII characters, so the
// output is measured rather than assumed to be one byte a character.
std::wstring tFromOEM(const std::string& narrow) { return toWide(narrow, CP_OEMCP, L"OemToCharBuffW", "tFromOEM"); }

std::string tToOEM(const std::wstring& wide) { return toBytes(wide, CP_OEMCP, L"CharToOemBuffW", "tToOEM"); }

bool exactBytes(const std::wstring& wide, unsigned codePage, std::string& bytes) {
  bytes.clear();
  if (wide.empty()) return true;
  const unsigned page = codePage == CP_ACP ? GetACP() : codePage == CP_OEMCP ? GetOEMCP() : codePage;
  // UTF-8 has a byte for every character but a lone surrogate, and takes no default character.
  const bool utf8 = page == CP_UTF8;
  BOOL usedDefault = FALSE;
  const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  const int size = WideCharToMultiByte(page, flags, wide.data(), int(wide.size()), nullptr, 0, nullptr,
                                       utf8 ? nullptr : &usedDefault);
  if (size == 0 || usedDefault) return false;
  bytes.resize(size_t(size));
  WideCharToMultiByte(page, flags, wide.data(), int(wide.size()), &bytes[0], size, nullptr, nullptr);
  return true;
}

std::wstring decimalText(int32_t value) { return std::to_wstring(value); }
std::wstring decimalText(uint32_t value) { return std::to_wstring(value); }
