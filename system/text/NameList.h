#pragma once
// Lists of names as the service control manager hands them over (no Windows header).
#include <string>
#include <vector>

// Appends each name of `list`: names separated by a zero character and ended by an empty
// name. A null list has no names.
void appendZeroSeparatedNames(const wchar_t* list, std::vector<std::wstring>& names);
