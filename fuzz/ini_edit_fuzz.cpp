// Checks the INI edit against the plain reading of its rules, and that enabling and
// disabling undo each other.
#include "actions/text/IniEdit.h"
#include "fuzz/FuzzInput.h"

namespace {

// The disabled form is looked for first because ";a=b" also contains "a=b": with the two searches
// swapped, a disabled entry would pass for an enabled one. Both are plain substring searches, and
// only the first hit is edited.
IniEditResult referenceEdit(std::wstring& text, const std::wstring& section, const std::wstring& entry,
                            bool enable) {
  if (const size_t at = text.find(L";" + entry); at != std::wstring::npos) {
    if (!enable) return IniEditResult::unchanged;
    text.erase(at, 1);
    return IniEditResult::changed;
  }
  if (const size_t at = text.find(entry); at != std::wstring::npos) {
    if (enable) return IniEditResult::unchanged;
    text.insert(at, L";");
    return IniEditResult::changed;
  }
  if (!enable) return IniEditResult::unchanged;
  const std::wstring header = L"[" + section + L"]";
  // The header is matched anywhere in the text, not just at the start of a line.
  const size_t at = text.find(header);
  if (at == std::wstring::npos) return IniEditResult::sectionNotFound;
  // The line end of the header's line, or the file's first one when that line has none.
  size_t end = at + header.size();
  while (end < text.size() && text[end] != L'\r' && text[end] != L'\n') ++end;
  size_t first = 0;
  while (first < text.size() && text[first] != L'\r' && text[first] != L'\n') ++first;
  const size_t from = end < text.size() ? end : first;
  // For entry "b=a", the text "[a]\nb" has its line end at 3 and becomes "[a]\nb=a\nb". The text
  // "[a]" has none at all, so from is 3, the text's size, and CRLF is used: "[a]\r\nb=a\r\n".
  std::wstring lineEnd = from == text.size() ? L"\r\n" : text.substr(from, 1);
  if (lineEnd == L"\r" && from + 1 < text.size() && text[from + 1] == L'\n') lineEnd = L"\r\n";
  if (end < text.size()) text.insert(end + lineEnd.size(), entry + lineEnd);
  else text += lineEnd + entry + lineEnd;
  return IniEditResult::changed;
}

// The plan is a single replacement in the unedited text, so its position holds only until the text
// changes. Other results leave the text as it was.
IniEditResult edit(std::wstring& text, const std::wstring& section, const std::wstring& key,
                   const std::wstring& value, bool enable) {
  const IniEdit planned = planIniEdit(text, section, key, value, enable);
  if (planned.result == IniEditResult::changed) text.replace(planned.position, planned.erase, planned.insert);
  return planned.result;
}

bool contains(const std::wstring& text, const std::wstring& part) { return text.find(part) != std::wstring::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  FuzzedDataProvider data(bytes, size);
  const std::wstring alphabet = L"ab=;[]\r\n \u00e9";
  const bool enable = data.ConsumeBool();
  const std::wstring section = fuzzWord(data, alphabet, 1, 3);
  const std::wstring key = fuzzWord(data, alphabet, 1, 3);
  const std::wstring value = fuzzWord(data, alphabet, 1, 3);
  const std::wstring original = fuzzBody(data, std::vector<std::wstring>{L"a", L"b", L"=", L";", L"[", L"]",
                                                                        L"\r\n", L"\n", L" ", L"\u00e9"});
  const std::wstring entry = key + L"=" + value;

  std::wstring text = original;
  std::wstring expected = original;
  const IniEditResult result = edit(text, section, key, value, enable);
  FUZZ_CHECK(result == referenceEdit(expected, section, entry, enable));
  FUZZ_CHECK(text == expected);
  if (result != IniEditResult::changed && result != IniEditResult::unchanged) return 0;

  if (!enable) {
    // Disabling touches one occurrence: "a=b a=b" becomes ";a=b a=b", which still holds an enabled
    // copy. A second run finds the disabled form first and so reports unchanged.
    FUZZ_CHECK(contains(text, L";" + entry) || !contains(text, entry));
    FUZZ_CHECK(edit(text, section, key, value, false) == IniEditResult::unchanged);
    return 0;
  }
  FUZZ_CHECK(contains(text, entry));
  // With a ';' in the entry a new ';' can complete a disabled entry elsewhere.
  if (contains(text, L";" + entry) || contains(entry, L";")) return 0;
  // No disabled form exists here, so the ';' that disabling inserts makes the one match that
  // enabling then erases, which must restore this exact text.
  const std::wstring enabled = text;
  FUZZ_CHECK(edit(text, section, key, value, true) == IniEditResult::unchanged);
  FUZZ_CHECK(edit(text, section, key, value, false) == IniEditResult::changed);
  FUZZ_CHECK(edit(text, section, key, value, true) == IniEditResult::changed);
  FUZZ_CHECK(text == enabled);
  return 0;
}
