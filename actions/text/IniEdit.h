#pragma once
// The "FixIniFile" edit on the whole text of an INI file (no Windows header).
// A plain, case-sensitive text search: sections are only used to place a new entry.
#include <string>

enum class IniEditResult {
  unchanged,
  changed,
  sectionNotFound,
};

// What to change: on `changed`, `erase` characters at `position` give way to `insert`.
// The caller applies it, so that a big file is not copied for a change of a few characters.
struct IniEdit {
  IniEditResult result = IniEditResult::unchanged;
  size_t position = 0;
  size_t erase = 0;
  std::wstring insert;
};

// Makes key=value active (enable) or commented out with ';' (not enable); a new entry
// becomes the first line after the line of "[section]" and ends as that line ends (CR LF,
// LF or CR); a header's last line without an end gets the file's first kind of line end.
IniEdit planIniEdit(const std::wstring& text, const std::wstring& section, const std::wstring& key,
                    const std::wstring& value, bool enable);
