// Checks the configuration edit against a plain model built on removeWhitespace, and that
// a second run with the same parameters changes nothing.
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

bool edit(std::wstring& text, const std::wstring& name, const std::wstring& suffix, const std::wstring& value) {
  std::wstring rebuilt;
  const bool changed = editConfText(text, name, suffix, value, [&](std::wstring_view piece) { rebuilt += piece; });
  FUZZ_CHECK(changed == !rebuilt.empty());
  if (changed) text = rebuilt;
  return changed;
}

std::vector<std::wstring> linesOf(const std::wstring& text) {
  std::vector<std::wstring> lines;
  split(text, L"\n", 0, lines);
  return lines;
}

// The rules as written: each non-empty line tested on its stripped form, the text rebuilt
// on a change. Returns whether it changed.
bool referenceEdit(std::wstring& text, const std::wstring& name, const std::wstring& suffix,
                   const std::wstring& value) {
  const std::wstring prefix = name + suffix, replacement = name + L" " + value + L"\r";
  std::wstring rebuilt;
  bool found = false, changed = false;
  for (std::wstring line : linesOf(text)) {
    if (!value.empty()) {
      if (startsStripped(line, name + value)) {
        found = true;
      } else if (startsStripped(line, prefix)) {
        line = replacement;
        changed = true;
      }
    } else if (!startsStripped(line, L"#" + prefix) && startsStripped(line, prefix)) {
      line = L"#" + line;
      changed = true;
    }
    rebuilt += line + L"\n";
  }
  if (!value.empty() && !found && !changed) {
    rebuilt += L"\r\n" + replacement + L"\n";
    changed = true;
  }
  if (changed) text = rebuilt;
  return changed;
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
  std::wstring expected = original;
  FUZZ_CHECK(edit(text, name, suffix, value) == referenceEdit(expected, name, suffix, value));
  FUZZ_CHECK(text == expected);

  // Whitespace in the parameters can never match a stripped line, so such a fix is not final.
  if (!value.empty() && hasWhitespace(name + suffix + value)) return 0;
  const std::wstring fixed = text;
  FUZZ_CHECK(!edit(text, name, suffix, value));
  FUZZ_CHECK(text == fixed);
  return 0;
}
