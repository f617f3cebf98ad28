#include "actions/text/ListValue.h"

#include <cstdio>

namespace {

bool isHigh(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLow(wchar_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// How many units the character at `at` takes when it is storable, or 0.
size_t storableUnits(const std::wstring& value, size_t at) {
  const wchar_t c = value[at];
  if (c < 0x20) return c == L'\t' || c == L'\n' || c == L'\r' ? 1 : 0;
  if (c == 0xFFFE || c == 0xFFFF || isLow(c)) return 0;
  if (isHigh(c)) return at + 1 < value.size() && isLow(value[at + 1]) ? 2 : 0;
  return 1;
}

}  // namespace

size_t unstorableListCharacter(const std::wstring& value) {
  for (size_t at = 0; at < value.size();) {
    const size_t units = storableUnits(value, at);
    if (units == 0) return at;
    at += units;
  }
  return std::wstring::npos;
}

bool formatsNul(const std::wstring& text) { return text.find(L"[~]") != std::wstring::npos; }

std::wstring shownListValue(const std::wstring& value) {
  std::wstring shown;
  for (size_t at = 0; at < value.size();) {
    const size_t units = storableUnits(value, at);
    if (units) {
      shown.append(value, at, units);
      at += units;
      continue;
    }
    wchar_t code[16];
    std::swprintf(code, 16, L"[U+%04X]", unsigned(value[at++]));
    shown += code;
  }
  return shown;
}
