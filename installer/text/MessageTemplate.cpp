/*
 * Copies text, turning each bracket or brace into a bracketed backslash escape: "[A]" becomes
 * "[\[]A[\]]".
 */
#include "installer/text/MessageTemplate.h"

std::wstring verbatimTemplate(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size());
  for (wchar_t c : text) {
    if (c == L'[' || c == L']' || c == L'{' || c == L'}') {
      out += L"[\\";
      out += c;
      out += L']';
    } else {
      out += c;
    }
  }
  return out;
}
