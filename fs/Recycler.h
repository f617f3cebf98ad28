#pragma once
// The holding folder of a volume, where removals park files and folders that are held open:
// "Recycler\{86066D57-9347-46a7-B4DB-971D9EF36D29}" in the volume root.
#include <string>

// The holding folder for the volume of `path`, without prefix; it and its parent are created
// when missing, with an access list that lets everyone park and delete but not read.
std::wstring recyclerPath(const std::wstring& path);
