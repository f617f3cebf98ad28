/*
 * Cuts, cleans and converts text without touching the system. splitParameters is split with a
 * comma and no empty tokens; the other functions stand alone.
 */
#include "runtime/text/TextUtil.h"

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

int runtimeDecimal(const std::wstring& text) {
  size_t i = 0;
  while (i < text.size() && std::iswspace(text[i])) ++i;
  bool negative = false;
  // One sign at most is taken: "+-5" stops at the minus and gives 0.
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
  // Out-of-range values saturate, as the C runtime's conversion does.
  const long long limit = negative ? 2147483648LL : 2147483647LL;
  long long value = 0;
  // Clamping at each digit keeps the next multiplication within long long, however many digits
  // follow. "-2147483649" is cut to 2147483648 and comes out as -2147483648.
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i)
    if ((value = value * 10 + (text[i] - L'0')) > limit) value = limit;
  return int(negative ? -value : value);
}
