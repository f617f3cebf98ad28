/*
 * Decides what counts as white space, either by asking the runtime or from a fixed table.
 */
#include "runtime/text/RuntimeSpace.h"

#ifdef _WIN32
#include <cwctype>
#endif

bool msvcrtWideSpace(wchar_t c) {
  const unsigned code = static_cast<unsigned>(c);
  if (code < 0x80) return code == 0x20 || (code >= 0x09 && code <= 0x0D);
  switch (code) {
    case 0x00A0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      // Both ends belong to the range: U+200A is a space, U+200B is not.
      return code >= 0x2000 && code <= 0x200A;
  }
}

bool isRuntimeSpace(wchar_t c) {
#ifdef _WIN32
  return std::iswspace(static_cast<wint_t>(c)) != 0;
#else
  return msvcrtWideSpace(c);
#endif
}
