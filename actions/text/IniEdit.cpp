#include "actions/text/IniEdit.h"

namespace {

IniEditResult addEntry(std::wstring& text, const std::wstring& section, const std::wstring& entry) {
  const std::wstring header = L"[" + section + L"]";
  const size_t at = text.find(header);
  if (at == std::wstring::npos) return IniEditResult::sectionNotFound;
  // Just past the header's CR LF, blindly: a header followed by one character or none has no room.
  const size_t position = at + header.size() + 2;
  if (position > text.size()) return IniEditResult::insertionBeyondEnd;
  text.insert(position, entry + L"\r\n");
  return IniEditResult::changed;
}

}  // namespace

IniEditResult editIniText(std::wstring& text, const std::wstring& section, const std::wstring& key,
                          const std::wstring& value, bool enable) {
  const std::wstring entry = key + L"=" + value;
  const size_t active = text.find(entry);
  if (active == std::wstring::npos) {
    // The disabled form contains the entry, so it cannot occur either.
    return enable ? addEntry(text, section, entry) : IniEditResult::unchanged;
  }
  // A disabled entry anywhere wins over an earlier active one; it can start no earlier than
  // one character before the first active entry, so the search resumes there.
  const size_t disabled = text.find(L";" + entry, active == 0 ? 0 : active - 1);
  if (disabled != std::wstring::npos) {
    if (!enable) return IniEditResult::unchanged;
    text.erase(disabled, 1);
    return IniEditResult::changed;
  }
  if (enable) return IniEditResult::unchanged;
  text.insert(active, 1, L';');
  return IniEditResult::changed;
}
