#include "actions/text/IniEdit.h"

namespace {

IniEdit changeAt(size_t position, size_t erase, std::wstring insert) {
  return IniEdit{IniEditResult::changed, position, erase, std::move(insert)};
}

// The line end at `at` ("\r\n", "\n" or a lone "\r"); empty when there is none.
std::wstring lineEndAt(const std::wstring& text, size_t at) {
  if (at >= text.size()) return L"";
  if (text[at] == L'\r' && at + 1 < text.size() && text[at + 1] == L'\n') return L"\r\n";
  return std::wstring(1, text[at]);
}

IniEdit addEntry(const std::wstring& text, const std::wstring& section, const std::wstring& entry) {
  const std::wstring header = L"[" + section + L"]";
  const size_t at = text.find(header);
  if (at == std::wstring::npos) return IniEdit{IniEditResult::sectionNotFound};
  // The new line follows the header's line and ends as it does.
  const size_t end = text.find_first_of(L"\r\n", at + header.size());
  if (end != std::wstring::npos) {
    const std::wstring lineEnd = lineEndAt(text, end);
    return changeAt(end + lineEnd.size(), 0, entry + lineEnd);
  }
  // The header's line is the last one and has no end: it gets the file's first kind of line end.
  const std::wstring lineEnd = text.find_first_of(L"\r\n") == std::wstring::npos
                                   ? L"\r\n"
                                   : lineEndAt(text, text.find_first_of(L"\r\n"));
  return changeAt(text.size(), 0, lineEnd + entry + lineEnd);
}

}  // namespace

IniEdit planIniEdit(const std::wstring& text, const std::wstring& section, const std::wstring& key,
                    const std::wstring& value, bool enable) {
  const std::wstring entry = key + L"=" + value;
  const size_t active = text.find(entry);
  if (active == std::wstring::npos) {
    // The disabled form contains the entry, so it cannot occur either.
    return enable ? addEntry(text, section, entry) : IniEdit{};
  }
  // A disabled entry anywhere wins over an earlier active one; it can start no earlier than
  // one character before the first active entry, so the search resumes there.
  const size_t disabled = text.find(L";" + entry, active == 0 ? 0 : active - 1);
  if (disabled != std::wstring::npos) return enable ? changeAt(disabled, 1, L"") : IniEdit{};
  return enable ? IniEdit{} : changeAt(active, 0, L";");
}
