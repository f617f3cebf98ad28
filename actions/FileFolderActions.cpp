#include "actions/FileFolderActions.h"

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

#include "actions/text/ActionTypes.h"
#include "fs/FileSecurity.h"
#include "fs/OpenFileHolders.h"
#include "fs/Removal.h"
#include "fs/RenameDir.h"
#include "fs/VDirectory.h"
#include "fs/VFile.h"
#include "fs/VFileFinder.h"
#include "fs/VFileName.h"
#include "installer/vmsi.h"
#include "runtime/Boundary.h"
#include "runtime/LogManager.h"
#include "runtime/Strings.h"
#include "runtime/ThreadCancelation.h"
#include "runtime/text/TextUtil.h"
#include "runtime/vexception.h"

namespace {

const wchar_t kBackupSuffix[] = L"_upgrade.bak";
// Beside the backup: the files of the folder that the backup lacks, one relative path a line.
const wchar_t kSkippedSuffix[] = L".skipped";
// The list's only line while the backup is being made, no file's name: a backup cut short
// (a failure, a cancellation, a crash) lacks files that no list names.
const wchar_t kIncomplete[] = L"*";

// Relative paths, compared as the file system does.
struct PathLess {
  bool operator()(const std::wstring& a, const std::wstring& b) const {
    const int relation = VFileName::compare(a, b);
    return relation == 2 || relation == 3;
  }
};
using PathSet = std::set<std::wstring, PathLess>;

// The folder helpers are best effort: a failure is logged at the Error level with the
// context and the walk goes on; a cancellation takes effect between items. True when the
// body finished.
template <class Context, class Body>
bool logged(const char* function, int line, const Context& context, Body&& body) {
  bool done = false;
  logAndSwallow(LogError, function, line, context, [&] {
    ThreadCancelation::CancelationPoint point(ThreadCancelation::Deferred);
    body();
    done = true;
    point.leave();
  });
  return done;
}

// A copy goes only onto a free name: a name left by a file deleted while another process
// holds it would take the copy with it when that process lets go. A copy without the owner
// and access list of its source does not stand: it could be read by more users.
bool CopyMoveItem(const std::wstring& source, const std::wstring& destination, FileSecurityCarrier* carrier) {
  return logged("CopyMoveItem", __LINE__,
                [&] { return formatString(L"Unable to %s file '%s' to '%s'", carrier ? L"copy" : L"move", source, destination); },
                [&] {
                  if (!carrier)
                    return void(logged("CopyMoveItem", __LINE__,
                                       [&] { return formatString(L"Unable to move file '%s' to file '%s'", source, destination); },
                                       [&] { renameFile(source, destination, 1); }));
                  copyFile(source, destination, true);
                  carrier->carry(source, destination);
                });
}

// A read-only file loses the bit only for its removal. Names go through the holding folder
// of the volume first, so that a file held with delete sharing frees its name at once.
void RemoveItem(const std::wstring& path, bool isFolder) {
  logged("RemoveItem", __LINE__,
         [&] { return formatString(isFolder ? L"Unable to remove folder: %s" : L"Unable to remove file: %s", path); },
         [&] {
           if (isFolder) return removeDirTree(path, false, true);
           const DWORD attributes = getFileAttributes(path);
           if (attributes & FILE_ATTRIBUTE_READONLY) setFileAttributes(path, FILE_ATTRIBUTE_READONLY);
           try {
             removeFile(path, false, true, 3, 400);
           } catch (...) {
             if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(VFileName::toExtendedPath(path).c_str(), attributes);
             throw;
           }
         });
}

void warnLinkNotFollowed(const std::wstring& link) {
  LogManager::instance().log(LogWarning, L"The link '%s' is not followed", link);
}

DWORD attributesOf(const std::wstring& path) { return GetFileAttributesW(VFileName::toExtendedPath(path).c_str()); }

bool isLink(const std::wstring& path) {
  const DWORD attributes = attributesOf(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// A plain folder (no link) or no entry at all.
bool isFolderOrNothing(const std::wstring& path) {
  const DWORD attributes = attributesOf(path);
  return attributes == INVALID_FILE_ATTRIBUTES ||
         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == FILE_ATTRIBUTE_DIRECTORY;
}

std::wstring relativeJoin(const std::wstring& relative, const std::wstring& name) {
  return relative.empty() ? name : relative + L"\\" + name;
}

// Copies (with a carrier for the files' security) or moves the tree file by file; what is not
// copied (files that fail, links, which are never followed) goes to `skipped` as a path
// relative to the top.
void CopyMoveTree(const std::wstring& source, const std::wstring& destination, FileSecurityCarrier* carrier,
                  const std::wstring& relative, std::vector<std::wstring>& skipped) {
  VDirectory::createDirectory(destination, nullptr);
  copyFileSecurity(source, destination);
  for (const VFileFinder::Entry& entry : VFileFinder::list(source)) {
    const std::wstring from = VFileName::combine(source, entry.name), to = VFileName::combine(destination, entry.name);
    const std::wstring path = relativeJoin(relative, entry.name);
    if (entry.link) {
      warnLinkNotFollowed(from);
      skipped.push_back(path);
    } else if (entry.directory && !isFolderOrNothing(to)) {
      // A link left where the folder goes (in an older backup, say) would take the folder's
      // files, owner and access list to what it points to; a file there would take its owner,
      // access list and attributes.
      LogManager::instance().log(LogWarning, L"'%s' is a link or a file: the folder '%s' is not put there", to, from);
      skipped.push_back(path);
    } else if (entry.directory) {
      CopyMoveTree(from, to, carrier, path, skipped);
    } else if (!CopyMoveItem(from, to, carrier)) {
      skipped.push_back(path);
    }
  }
  // Last: a read-only folder must still take its entries.
  copyFolderAttributes(source, destination);
}

std::vector<std::wstring> CopyMoveFolder(const std::wstring& source, const std::wstring& destination, bool move) {
  std::vector<std::wstring> skipped;
  std::unique_ptr<FileSecurityCarrier> carrier(move ? nullptr : new FileSecurityCarrier());
  CopyMoveTree(source, destination, carrier.get(), std::wstring(), skipped);
  if (!carrier) return skipped;
  for (const FileSecurityCarrier::Failure& failure : carrier->finish()) {
    logged("CopyMoveItem", __LINE__,
           [&] { return formatString(L"Unable to copy file '%s' to '%s'", failure.source, failure.destination); },
           [&] { throw failure.error; });
    skipped.push_back(failure.source.substr(source.size() + 1));
  }
  return skipped;
}

// Empties the folder except for `keep` and links; true when nothing below was kept.
bool RemoveContents(const std::wstring& folder, const std::wstring& relative, const PathSet& keep) {
  bool emptied = true;
  for (const VFileFinder::Entry& entry : VFileFinder::list(folder)) {
    const std::wstring path = VFileName::combine(folder, entry.name), name = relativeJoin(relative, entry.name);
    if (entry.link) {
      warnLinkNotFollowed(path);
      emptied = false;
    } else if (keep.count(name) != 0) {
      emptied = false;
    } else if (!entry.directory || RemoveContents(path, name, keep)) {
      RemoveItem(path, entry.directory);
    } else {
      emptied = false;
    }
  }
  return emptied;
}

void RemoveItemsFolder(const std::wstring& folder, const PathSet& keep = PathSet()) {
  logged("RemoveItemsFolder", __LINE__, [&] { return formatString(L"Unable to remove folder: %s", folder); }, [&] {
    if (!fileExist(folder)) return;
    if (RemoveContents(folder, std::wstring(), keep)) RemoveItem(folder, true);
  });
}

// Removes the folders that a file-by-file move emptied and keeps every file left behind,
// with the folders on its way; true when the folder itself went.
bool RemoveEmptiedFolders(const std::wstring& folder) {
  bool emptied = true;
  for (const VFileFinder::Entry& entry : VFileFinder::list(folder))
    if (!entry.directory || entry.link || !RemoveEmptiedFolders(VFileName::combine(folder, entry.name))) emptied = false;
  if (emptied) RemoveItem(folder, true);
  return emptied && !fileExist(folder);
}

void writeSkipped(const std::wstring& list, const std::vector<std::wstring>& skipped) {
  std::wstring text;
  for (const std::wstring& path : skipped) text += path + L"\r\n";
  const std::string bytes = cstr(text, CP_UTF8);
  VFile file;
  file.open(VFileName::toExtendedPath(list), GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  file.write(bytes.data(), DWORD(bytes.size()), true);
}

PathSet readSkipped(const std::wstring& list) {
  PathSet paths;
  if (!fileExist(list)) return paths;
  VFile file;
  file.open(VFileName::toExtendedPath(list), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  const std::wstring text = wstr(file.readToEnd(), CP_UTF8);
  for (size_t start = 0; start < text.size();) {
    const size_t end = std::min(text.find(L"\r\n", start), text.size());
    if (end > start) paths.insert(text.substr(start, end - start));
    start = end + 2;
  }
  return paths;
}

// A file that bears the folder's name does not count as a folder.
bool isFolder(const std::wstring& path) {
  bool directory = false;
  return fileExist(path, &directory) && directory;
}

// A file named like the folder or backup is not one; nor is a backup folder that is a link:
// emptying or renaming it would empty or move in what it points to.
void refuse(bool refused, const wchar_t* format, const std::wstring& folder, const std::wstring& path,
            const char* location) {
  if (refused) throw vexception(formatString(format, folder, path), VLOC(location));
}

bool isFile(const std::wstring& path) {
  bool directory = false;
  return fileExist(path, &directory) && !directory;
}

// The folder's path with every link on it followed; empty when it cannot be told.
std::wstring resolvedFolder(const std::wstring& folder) {
  VFile opened;
  opened.open(VFileName::toExtendedPath(folder), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  return RunTime::GetFilePathByHandle(opened.handle());
}

// A folder named through a link to one of its parents would back up into itself, copy after
// copy down to the path limit.
void refuseBackupInside(const std::wstring& folder, const std::wstring& backup) {
  const std::wstring resolved = resolvedFolder(folder), parent = resolvedFolder(VFileName::removeFileSpec(backup));
  if (resolved.empty() || parent.empty()) return;
  const int relation = VFileName::compare(resolved, parent);
  if (relation == 0 || relation == 2)
    throw vexception(formatString(L"Unable to back up folder '%s' into '%s': the backup would lie inside the folder", folder,
                                  backup),
                     VLOC("BackupFolderAction::Commit"));
}

std::wstring folderParameter(const std::wstring& parameters, ActionTypeId id, const char* creator, const wchar_t* type) {
  const std::vector<std::wstring> pieces = splitParameters(parameters);
  const bool accepted = actionTypeRule(id).accepts(pieces.size());
  // The piece count is checked before pieces[0] is touched. A folder that actionFolder turns into
  // an empty string is refused like a wrong count, so no action is built that would remove or copy
  // items under an empty path.
  const std::wstring folder = accepted ? actionFolder(pieces[0]) : std::wstring();
  if (folder.empty()) throw vexception(std::wstring(L"Invalid arguments on call ") + type, VLOC(creator));
  return folder;
}

}  // namespace

CopyFileAction::CopyFileAction(std::wstring source, std::wstring destination, std::wstring text)
    : NoRollbackAction(std::move(text)), source_(std::move(source)), destination_(std::move(destination)) {}

std::unique_ptr<Action> CopyFileAction::CreateAction(const std::wstring& parameters, const std::wstring& text) {
  const std::vector<std::wstring> pieces = splitParameters(parameters);
  if (!actionTypeRule(ActionTypeId::copyFile).accepts(pieces.size()))
    throw vexception(L"Invalid arguments on call CopyFileAction", VLOC("CopyFileAction::CreateAction"));
  return std::make_unique<CopyFileAction>(pieces[0], pieces[1], text);
}

// Called without `logged`, so an exception from the copy reaches the engine and fails the action.
void CopyFileAction::Commit(vmsi&) { copyFile(source_, destination_, false); }

BackupFolderAction::BackupFolderAction(std::wstring folder, std::wstring text)
    : NoRollbackAction(std::move(text)), folder_(std::move(folder)) {}

std::unique_ptr<Action> BackupFolderAction::CreateAction(const std::wstring& parameters, const std::wstring& text) {
  return std::make_unique<BackupFolderAction>(
      folderParameter(parameters, ActionTypeId::backupFolder, "BackupFolderAction::CreateAction", L"BackupFolderAction"), text);
}

void BackupFolderAction::Commit(vmsi& session) {
  // Without the folder there is nothing to back up, and the older backup must not be lost for it.
  if (!isFolder(folder_))
    throw vexception(formatString(L"Unable to back up folder '%s': the folder does not exist", folder_),
                     VLOC("BackupFolderAction::Commit"));
  const std::wstring backup = folder_ + kBackupSuffix, list = backup + kSkippedSuffix;
  refuse(isFile(backup), L"Unable to back up folder '%s': '%s' is a file, not a backup folder", folder_, backup,
         "BackupFolderAction::Commit");
  refuse(isLink(backup), L"Unable to back up folder '%s': '%s' is a link, not a backup folder", folder_, backup,
         "BackupFolderAction::Commit");
  refuseBackupInside(folder_, backup);
  if (fileExist(list)) RemoveItem(list, false);
  writeSkipped(list, {kIncomplete});
  RemoveItemsFolder(backup);
  std::vector<std::wstring> skipped;
  try {
    skipped = CopyMoveFolder(folder_, backup, false);
  } catch (...) {
    // A partial copy would pass for the backup, and a restore would cost what it lacks; the
    // list still marks what stays of it as incomplete.
    RemoveItemsFolder(backup);
    throw;
  }
  for (const std::wstring& path : skipped)
    session.logInfo(L"Warning: '%s' is not in the backup '%s'; restoring the folder keeps it as it is then",
                    VFileName::combine(folder_, path), backup);
  if (skipped.empty())
    removeFile(list, false, true, 3, 400);
  else
    writeSkipped(list, skipped);
}

RestoreFolderAction::RestoreFolderAction(std::wstring folder, std::wstring text)
    : NoRollbackAction(std::move(text)), folder_(std::move(folder)) {}

std::unique_ptr<Action> RestoreFolderAction::CreateAction(const std::wstring& parameters, const std::wstring& text) {
  return std::make_unique<RestoreFolderAction>(
      folderParameter(parameters, ActionTypeId::restoreFolder, "RestoreFolderAction::CreateAction", L"RestoreFolderAction"), text);
}

void RestoreFolderAction::Commit(vmsi& session) {
  const std::wstring backup = folder_ + kBackupSuffix, list = backup + kSkippedSuffix;
  // Checked first: emptying the folder without a backup to restore would lose it.
  if (!isFolder(backup))
    throw vexception(formatString(L"Unable to restore folder '%s': the backup folder '%s' does not exist", folder_, backup),
                     VLOC("RestoreFolderAction::Commit"));
  refuse(isLink(backup), L"Unable to restore folder '%s': '%s' is a link, not a backup folder", folder_, backup,
         "RestoreFolderAction::Commit");
  refuse(isFile(folder_), L"Unable to restore folder '%s': '%s' is a file, not a folder", folder_, folder_,
         "RestoreFolderAction::Commit");
  // The files that the backup could not copy have their only good copy in the folder.
  const PathSet kept = readSkipped(list);
  if (kept.count(kIncomplete) != 0)
    throw vexception(formatString(L"Unable to restore folder '%s': the backup folder '%s' is incomplete", folder_, backup),
                     VLOC("RestoreFolderAction::Commit"));
  RemoveItemsFolder(folder_, kept);
  if (!fileExist(folder_)) {
    renameDir(backup, folder_, false);
  } else {
    CopyMoveFolder(backup, folder_, true);
    // What could not be moved back is the only good copy of its file: it stays in the backup.
    bool removed = false;
    logged("RestoreFolderAction::Commit", __LINE__, [&] { return formatString(L"Unable to remove folder: %s", backup); },
           [&] { removed = RemoveEmptiedFolders(backup); });
    if (!removed) session.logInfo(L"The backup folder '%s' keeps the files that could not be restored", backup);
  }
  if (fileExist(list)) RemoveItem(list, false);
}
