#pragma once
// Which processes hold a file or folder open: a snapshot of every open handle in the
// system, each file handle of another process resolved to its path and matched against
// the paths asked about. Best effort: what cannot be inspected is logged and skipped.
#include <windows.h>

#include <functional>
#include <map>
#include <set>
#include <vector>
#include <string>

#include "runtime/vexception.h"

namespace RunTime {

// Bounds of one search: past either, it reports the holders found so far.
struct HolderSearchLimits {
  DWORD milliseconds = 10000;
  size_t snapshotBytes = size_t(64) << 20;
};

// "PID(%d) '%s'" (process id, full path of its program) of every other process with a
// handle on one of the paths or on anything below one of them.
std::set<std::wstring> getProccessesByOpenedFiles(const std::set<std::wstring>& paths);
std::set<std::wstring> getProccessesByOpenedFile(const std::wstring& path);
std::set<std::wstring> getProccessesByOpenedFiles(const std::set<std::wstring>& paths, const HolderSearchLimits& limits);
// The handle values of an extended handle snapshot by process id, without process `self`.
std::map<DWORD, std::vector<ULONG_PTR>> handlesByProcess(const BYTE* snapshot, DWORD self);
// The path of a file handle of this process, without prefix; empty (and a warning) when it
// cannot be resolved within two seconds.
std::wstring GetFilePathByHandle(HANDLE handle);
std::wstring processImageName(HANDLE process);

}  // namespace RunTime

// The holders of any of `paths`, one description a line, as error texts name them.
std::wstring processesHolding(const std::set<std::wstring>& paths);

// On a sharing violation with known holders, raises `text(holders)` with error 32; otherwise
// returns, so that the caller raises its ordinary error.
void raiseIfHeld(DWORD error, const std::set<std::wstring>& paths,
                 const std::function<std::wstring(const std::wstring& holders)>& text, ThrowLocation location);
