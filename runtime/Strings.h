#pragma once
// Wide-string formatting and code-page conversions.
#include <cstdint>
#include <string>
#include <type_traits>

namespace formatting {
inline const wchar_t* argument(const std::wstring& text) { return text.c_str(); }
inline const char* argument(const std::string& text) { return text.c_str(); }
template <class T, class = std::enable_if_t<std::is_scalar_v<T>>>
T argument(T value) { return value; }

int countV(const wchar_t* format, ...);
std::wstring formatV(const wchar_t* format, int count, ...);
int formatIntoV(wchar_t* buffer, size_t capacity, const wchar_t* format, ...);
}  // namespace formatting

// printf-style formatting with the C runtime's wide conventions ("%s" takes a wide string).
template <class... Args>
int getFormatStringSize(const wchar_t* format, const Args&... args) {
  return formatting::countV(format, formatting::argument(args)...);
}
template <class... Args>
std::wstring formatString(const wchar_t* format, const Args&... args) {
  return formatting::formatV(format, getFormatStringSize(format, args...), formatting::argument(args)...);
}
// Writes at most `capacity` characters including the terminator; -1 when the text does not fit. Never throws.
template <class... Args>
int formatInto(wchar_t* buffer, size_t capacity, const wchar_t* format, const Args&... args) noexcept {
  return formatting::formatIntoV(buffer, capacity, format, formatting::argument(args)...);
}

std::string cstr(const std::wstring& wide, unsigned codePage);
std::wstring wstr(const std::string& narrow, unsigned codePage);
std::string tToOEM(const std::wstring& wide);
// The bytes of `wide` in `codePage` without best-fit or default characters; false when a
// character has no byte there.
bool exactBytes(const std::wstring& wide, unsigned codePage, std::string& bytes);
std::wstring tFromOEM(const std::string& narrow);

std::wstring decimalText(int32_t value);
std::wstring decimalText(uint32_t value);
