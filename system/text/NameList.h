#pragma once
// Lists of names as the service control manager hands them over (no Windows header).
#include <string>
#include <vector>

// Appends each name of `list`: names separated by a zero character and ended by an empty
// name. A null list has no names.
void appendZeroSeparatedNames(const wchar_t* list, std::vector<std::wstring>& names);

// A dependency entry that names a load-order group: "+" (SC_GROUP_IDENTIFIER) and the group.
bool isLoadOrderGroup(const std::wstring& entry);
