#pragma once
// The holding folder of a volume, where removals park files and folders that are held open:
// "Recycler\{86066D57-9347-46a7-B4DB-971D9EF36D29}" in the volume root.
#include <string>

#include "system/SecurityDescriptor.h"

// The holding folder for the volume of `path`, without prefix; it and its parent are created
// when missing, with an access list that lets everyone park and delete but not read.
std::wstring recyclerPath(const std::wstring& path);
// What the holding folders are created with: everyone may list, add, traverse and delete in
// them, and delete what is parked, but only administrators and the system read it; nothing is
// inherited from the volume root.
SecurityDescriptor holdingFolderSecurity();
