#include "fs/Removal.h"

#include <aclapi.h>

#include <vector>

#include "fs/OpenFileHolders.h"
#include "fs/Recycler.h"
#include "fs/RunTimePath.h"
#include "fs/VFile.h"
#include "fs/VFileFinder.h"
#include "fs/VFileName.h"
#include "runtime/LogManager.h"
#include "runtime/Strings.h"
#include "runtime/Sync.h"
#include "runtime/vexception.h"
#include "system/ObjectSecurity.h"

namespace {

std::wstring extended(const std::wstring& path) { return VFileName::toExtendedPath(path); }

DWORD errorOf(BOOL done) { return done ? ERROR_SUCCESS : GetLastError(); }

// The force step.
void makeDeletable(const std::wstring& path) {
  // The grant comes first: changing the attributes needs the write-attributes right that it gives.
  RunTime::grantAccess(extended(path), SE_FILE_OBJECT, DELETE | FILE_WRITE_ATTRIBUTES);
  setFileAttributes(path, FILE_ATTRIBUTE_READONLY);
}

// A name in the holding folder that is not taken yet.
std::wstring parkedName(const std::wstring& recycler) {
  // The name is only checked, not reserved, so another process can still take it before the move.
  // tempName gives up with an exception after 100 taken names.
  return RunTime::displayPath(RunTime::tempName(recycler, std::wstring(), std::wstring(), 100));
}

[[noreturn]] void raiseMoveFailure(DWORD error, const std::wstring& path, const std::wstring& parked) {
  // Returns when the error is no sharing violation or no holder is known; the plain system error
  // below then follows.
  raiseIfHeld(error, {path},
              [&](const std::wstring& holders) {
                return formatString(L"Move file '%s' to '%s'. Processes: %s", path, parked, holders);
              },
              VLOC("removeDir"));
  throwOsError(L"Move file '" + path + L"' to '" + parked + L"'", error, VLOC("removeDir"));
}

[[noreturn]] void raiseDeleteFailure(DWORD error, const std::wstring& path, const wchar_t* what) {
  raiseIfHeld(error, {path},
              [&](const std::wstring& holders) {
                return formatString(L"Delete %s '%s'. Processes: %s", what, path, holders);
              },
              VLOC("removeDir"));
  throwOsError(L"Delete " + std::wstring(what) + L" '" + path + L"'", error, VLOC("removeDir"));
}

// The error of the last attempt of `remove`, tried once more after the force step when refused.
template <class Remove>
DWORD removeWithForce(const std::wstring& path, bool force, const Remove& remove) {
  const DWORD error = errorOf(remove(extended(path).c_str()));
  // For a read-only file with force, the first call gives error 5, makeDeletable clears the bit
  // and the second call gives 0. Without force the 5 goes straight back to the caller.
  if (error == ERROR_SUCCESS || !force) return error;
  makeDeletable(path);
  return errorOf(remove(extended(path).c_str()));
}

// Moves a file into the holding folder; the parked name.
std::wstring parkFile(const std::wstring& file, bool force, const std::wstring& recycler) {
  std::wstring parked = parkedName(recycler);
  // Flags 0 keep the move a plain rename: it neither replaces an existing file nor copies to
  // another volume.
  if (MoveFileExW(extended(file).c_str(), extended(parked).c_str(), 0)) return parked;
  const DWORD error = GetLastError();
  if (!force) raiseMoveFailure(error, file, parked);
  makeDeletable(file);
  // A fresh name, since the first may have been taken and so have caused the refusal.
  parked = parkedName(recycler);
  VFile::moveEx(file, parked, 0);
  return parked;
}

// Moves an emptied directory into the holding folder; the parked name. A name that another
// removal took meanwhile is given up for a new one.
std::wstring parkDirectory(const std::wstring& directory, bool force, const std::wstring& recycler) {
  const std::wstring parked = parkedName(recycler);
  if (MoveFileExW(extended(directory).c_str(), extended(parked).c_str(), 0)) return parked;
  if (!force) raiseMoveFailure(GetLastError(), directory, parked);
  makeDeletable(directory);
  for (int attempt = 1;; ++attempt) {
    const std::wstring candidate = parkedName(recycler);
    try {
      VFile::moveEx(directory, candidate, 0);
      return candidate;
    } catch (const VAlreadyExistsException&) {
      // Only a name clash is tried again, and the hundredth one is raised; other errors leave the
      // loop at once.
      if (attempt >= 100) throw;
      sleep(10);
    }
  }
}

void removeListedFile(const std::wstring& file, bool force, const std::wstring& recycler) {
  const std::wstring doomed = recycler.empty() ? file : parkFile(file, force, recycler);
  const DWORD error = removeWithForce(doomed, force, [](const wchar_t* path) { return DeleteFileW(path); });
  // A parked file that cannot be deleted stays parked.
  if (error != ERROR_SUCCESS && recycler.empty()) raiseDeleteFailure(error, file, L"file");
}

struct Link {
  std::wstring path;
  bool directory;
};

struct Listing {
  std::vector<std::wstring> files, directories;
  std::vector<Link> links;
};

// A link is removed as an entry of its own, never through it and never by a move: a rename
// of a link can move what it points to.
void removeLink(const std::wstring& link, bool directory, const std::wstring& recycler) {
  LogManager::instance().log(LogWarning, L"The link '%s' is not followed", link);
  const DWORD error = errorOf(directory ? RemoveDirectoryW(extended(link).c_str()) : DeleteFileW(extended(link).c_str()));
  // With a holding folder the link goes along with its parked parent.
  if (error != ERROR_SUCCESS && recycler.empty()) raiseDeleteFailure(error, link, L"link");
}

DWORD startListing(VFileFinder& finder, const std::wstring& pattern) {
  try {
    return finder.first(pattern) ? ERROR_SUCCESS : GetLastError();
  } catch (const vosexception& e) {
    return e.errorCode();
  }
}

// One listing of the directory; a directory that cannot be listed counts as empty.
Listing listDirectory(const std::wstring& directory, bool force) {
  const std::wstring pattern = VFileName::combine(directory, L"*.*");
  VFileFinder finder;
  DWORD error = startListing(finder, pattern);
  if (error != ERROR_SUCCESS && force && error != ERROR_NO_DATA && error != ERROR_NO_MORE_FILES) {
    makeDeletable(directory);
    error = startListing(finder, pattern);
  }
  Listing listing;
  if (error != ERROR_SUCCESS) return listing;
  do {
    if (finder.isDot()) continue;
    std::wstring path = VFileName::combine(directory, finder.name());
    if (finder.isLink())
      listing.links.push_back({std::move(path), finder.isDirectory()});
    else
      (finder.isDirectory() ? listing.directories : listing.files).push_back(std::move(path));
  } while (finder.next());
  return listing;
}

}  // namespace

void removeFile(const std::wstring& path, bool force, bool useRecycler, int retries, DWORD retryDelay) {
  // One target serves all attempts, because a refused move leaves the name unused.
  const std::wstring target =
      useRecycler ? VFileName::combine(recyclerPath(path), RunTime::newGuidString(false)) : std::wstring();
  const auto attempt = [&] {
    const DWORD error = errorOf(useRecycler ? MoveFileExW(extended(path).c_str(), extended(target).c_str(), 0)
                                            : DeleteFileW(extended(path).c_str()));
    // This also covers a file that vanishes between two attempts. A missing parent folder gives a
    // different code and still counts as a failure.
    return error == ERROR_FILE_NOT_FOUND ? DWORD(ERROR_SUCCESS) : error;
  };
  DWORD error = attempt();
  // The force step runs once, ahead of the retries. With force and retries = 3 there are at most 5
  // attempts: the first, one after the force step and three in the loop, each of those after a
  // pause.
  if (error != ERROR_SUCCESS && force) {
    makeDeletable(path);
    error = attempt();
  }
  for (int retry = 0; retry < retries && error != ERROR_SUCCESS; ++retry) {
    Sleep(retryDelay);  // a plain pause between attempts, as short as the callers ask
    error = attempt();
  }
  if (error != ERROR_SUCCESS)
    throwOsError(useRecycler ? L"Move file '" + path + L"' to '" + target + L"'" : L"DeleteFile '" + extended(path) + L"'",
                 error, VLOC("removeFile"));
  // A parked file still held open is deleted by its last close, or stays parked.
  if (useRecycler) DeleteFileW(extended(target).c_str());
}

void removeDir(const std::wstring& directory, bool force, const std::wstring& recycler) {
  const Listing listing = listDirectory(directory, force);
  for (const Link& link : listing.links) removeLink(link.path, link.directory, recycler);
  for (const std::wstring& file : listing.files) removeListedFile(file, force, recycler);
  for (const std::wstring& subdirectory : listing.directories) removeDir(subdirectory, force, recycler);
  setFileAttributes(directory, FILE_ATTRIBUTE_READONLY);
  const std::wstring doomed = recycler.empty() ? directory : parkDirectory(directory, force, recycler);
  const DWORD error = removeWithForce(doomed, force, [](const wchar_t* path) { return RemoveDirectoryW(path); });
  if (error != ERROR_SUCCESS && recycler.empty()) raiseDeleteFailure(error, directory, L"directory");
}

void removeDirTree(const std::wstring& directory, bool force, bool useRecycler) {
  // Checked before recyclerPath, so that a missing path does not create a holding folder.
  if (!pathExists(directory)) return;
  removeDir(directory, force, useRecycler ? recyclerPath(directory) : std::wstring());
}
