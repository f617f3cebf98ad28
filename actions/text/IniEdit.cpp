#include "actions/text/IniEdit.h"

namespace {

IniEdit changeAt(size_t position, size_t erase, std::wstring insert) {
  return IniEdit{IniEditResult::changed, position, erase, std::move(insert)};
}

IniEdit addEntry(const std::wstring& text, const std::wstring& section, const std::wstring& entry) {
  const std::wstring header = L"[" + section + L"]";
  const size_t at = text.find(header);
  if (at == std::wstring::npos) return IniEdit{IniEditResult::sectionNotFound};
  // Just past the header's CR LF, blindly: a header followed by one character or none has no room.
  const size_t position = at + header.size() + 2;
  if (position > text.size()) return IniEdit{IniEditResult::insertionBeyondEnd};
  return changeAt(position, 0, entry + L"\r\n");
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
