#pragma once
// Moving a whole directory: in one step when the platform can, else file by file into a
// destination that carries the source's security, rolled back when a step fails.
#include <string>

// With `replace`, an existing destination directory takes the source's entries.
void renameDir(const std::wstring& source, const std::wstring& destination, bool replace);
