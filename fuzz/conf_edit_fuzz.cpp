// Checks the configuration edit's result line by line with the plain stripped-prefix rule,
// and that a second run with the same parameters changes nothing.
#include <cwctype>

#include "actions/text/ConfEdit.h"
#include "fuzz/FuzzInput.h"
#include "runtime/text/TextUtil.h"

namespace {

std::wstring folded(std::wstring text) {
  for (wchar_t& c : text)
    if (c >= L'A' && c <= L'Z') c = wchar_t(c - L'A' + L'a');
  return text;
}

bool startsStripped(const std::wstring& line, const std::wstring& text) {
  return folded(removeWhitespace(line)).compare(0, text.size(), folded(text)) == 0;
}

bool hasWhitespace(const std::wstring& text) {
  for (wchar_t c : text)
    if (std::iswspace(c)) return true;
  return false;
}

std::vector<std::wstring> linesOf(const std::wstring& text) {
  std::vector<std::wstring> lines;
  split(text, L"\n", 0, lines);
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  FuzzedDataProvider data(bytes, size);
  const std::wstring alphabet = L"Pp8#x \t\r\u00e9";
  const std::wstring name = fuzzWord(data, alphabet, 1, 3);
  const std::wstring suffix = fuzzWord(data, alphabet, 1, 3);
  const std::wstring value = fuzzWord(data, alphabet, 0, 3);
  const std::wstring original = fuzzBody(data, std::vector<std::wstring>{L"P", L"p", L"8", L"#", L"x", L" ", L"\t",
                                                                        L"\r\n", L"\n", L"\u00e9"});

  std::wstring text = original;
  const bool changed = editConfText(text, name, suffix, value);
  if (!changed) FUZZ_CHECK(text == original);
  else FUZZ_CHECK(text.back() == L'\n' && text.front() != L'\n' && text.find(L"\n\n") == std::wstring::npos);

  // Whitespace in the parameters can never match a stripped line, so such a fix is not final.
  if (!value.empty() && hasWhitespace(name + suffix + value)) return 0;
  const std::wstring prefix = name + suffix;
  const std::wstring settled = value.empty() ? L"#" + prefix : name + value;
  bool present = false;
  for (const std::wstring& line : linesOf(text)) {
    const bool isSettled = startsStripped(line, settled);
    FUZZ_CHECK(isSettled || !startsStripped(line, prefix));
    present |= isSettled;
  }
  FUZZ_CHECK(present || value.empty());
  const std::wstring fixed = text;
  FUZZ_CHECK(!editConfText(text, name, suffix, value));
  FUZZ_CHECK(text == fixed);
  return 0;
}
