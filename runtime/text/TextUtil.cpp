#include "runtime/text/TextUtil.h"

#include <algorithm>
#include <cwctype>


bool split(const std::wstring& text, const std::wstring& delimiters, unsigned emptyEvery,
           std::vector<std::wstring>& tokens) {
  std::wstring current;
  // Counts the delimiters since the last token; the one that ends a token is not counted. "a,,,b"
  // gives a, "", "", b with `emptyEvery` 1, and a, "", b with 2.
  unsigned run = 0;
  for (wchar_t c : text) {
    if (delimiters.find(c) == std::wstring::npos) {
      current += c;
      continue;
    }
    if (!current.empty()) {
      tokens.push_back(std::move(current));
      // A moved-from string has no guaranteed content, so it is emptied before the next token is
      // gathered.
      current.clear();
      run = 0;
    } else if (emptyEvery != 0 && ++run == emptyEvery) {
      tokens.emplace_back();
      run = 0;
    }
  }
  if (!current.empty()) tokens.push_back(std::move(current));
  return !tokens.empty();
}

std::vector<std::wstring> splitParameters(const std::wstring& parameters) {
  std::vector<std::wstring> pieces;
  split(parameters, L",", 0, pieces);
  return pieces;
}

std::wstring removeWhitespace(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size());
  for (wchar_t c : text)
    if (!std::iswspace(c)) out += c;
  return out;
}

std::wstring displayPath(const std::wstring& path) {
  const std::wstring extendedPrefix = L"\\\\?\\";
  return path.compare(0, extendedPrefix.size(), extendedPrefix) == 0 ? path.substr(extendedPrefix.size()) : path;
}

namespace {

// Leading blanks, a sign and the digits after them; the magnitude stops growing past `cap`.
struct LeadingDecimal {
  bool negative = false;
  unsigned long long magnitude = 0;
};

LeadingDecimal leadingDecimal(const std::wstring& text, unsigned long long cap) {
  LeadingDecimal read;
  size_t i = 0;
  while (i < text.size() && std::iswspace(text[i])) ++i;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) read.negative = text[i++] == L'-';
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i)
    if ((read.magnitude = read.magnitude * 10 + (text[i] - L'0')) > cap) read.magnitude = cap + 1;
  return read;
}

}  // namespace

int runtimeDecimal(const std::wstring& text) {
  const LeadingDecimal read = leadingDecimal(text, 2147483648ULL);
  // Out-of-range values saturate, as the C runtime's conversion does.
  const long long value = (long long)std::min(read.magnitude, read.negative ? 2147483648ULL : 2147483647ULL);
  return int(read.negative ? -value : value);
}

bool dwordDecimal(const std::wstring& text, uint32_t& value) {
  const LeadingDecimal read = leadingDecimal(text, 4294967295ULL);
  if (read.magnitude > (read.negative ? 2147483648ULL : 4294967295ULL)) return false;
  value = read.negative ? uint32_t(0 - read.magnitude) : uint32_t(read.magnitude);
  return true;
}
