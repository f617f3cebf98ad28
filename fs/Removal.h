#pragma once
// Removal of files and trees on a live server, where files may be read-only, owned by
// another account or held open. With `force`, a refused step first makes the caller the
// owner with delete rights, clears the read-only bit and is tried once more.
#include <windows.h>

#include <string>

// Deletes one file, or with `useRecycler` parks it in the holding folder of its volume and
// deletes it there; a missing file counts as removed. Refused attempts are repeated up to
// `retries` times, `retryDelay` ms apart.
void removeFile(const std::wstring& path, bool force, bool useRecycler, int retries, DWORD retryDelay);
// Deletes the tree. With a holding folder (`recycler`, empty for none) every file and folder
// is parked there first, so that a file held open with delete sharing cannot keep the tree,
// and what cannot be deleted there stays parked.
void removeDir(const std::wstring& directory, bool force, const std::wstring& recycler);
// removeDir with the holding folder of the volume or none; nothing for an empty or missing path.
void removeDirTree(const std::wstring& directory, bool force, bool useRecycler);
