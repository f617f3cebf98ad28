#include "system/text/NameList.h"

#include <cwchar>

void appendZeroSeparatedNames(const wchar_t* list, std::vector<std::wstring>& names) {
  if (!list) return;
  for (const wchar_t* name = list; *name; name += std::wcslen(name) + 1) names.emplace_back(name);
}

bool isLoadOrderGroup(const std::wstring& entry) { return !entry.empty() && entry[0] == L'+'; }
