/*
 * Copies single files and backs up or restores whole folders. A backup copies the folder to a
 * sibling with a fixed suffix; a restore empties the folder and brings that sibling back, by one
 * rename if possible and otherwise file by file. The helpers log the failure of a single item and
 * go on, so the actions look at what is left on disk to learn how a step ended. The existence
 * checks in both Commit methods have to come before the removal steps.
 */
#include "actions/FileFolderActions.h"

#include <vector>

#include "actions/text/ActionTypes.h"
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

// Backup and restore both append this to the folder name, so D:\a is kept in D:\a_upgrade.bak. A
// different suffix on either side would make restore miss the backup.
const wchar_t kBackupSuffix[] = L"_upgrade.bak";

// The folder helpers are best effort: a failure is logged at the Error level with the
// context and the walk goes on; a cancellation takes effect between items.
template <class Context, class Body>
void logged(const char* function, int line, const Context& context, Body&& body) {
  logAndSwallow(LogError, function, line, context, [&] {
    ThreadCancelation::CancelationPoint point(ThreadCancelation::Deferred);
    body();
    point.leave();
  });
}

// Returns nothing about success: a failed copy or move is only logged. When moving, a file that
// fails stays at its source, which is what RestoreFolderAction relies on to keep it.
void CopyMoveItem(const std::wstring& source, const std::wstring& destination, bool move) {
  logged("CopyMoveItem", __LINE__,
         [&] { return formatString(L"Unable to %s file '%s' to '%s'", move ? L"move" : L"copy", source, destination); },
         [&] {
           if (!move) return copyFile(source, destination, false);
           logged("CopyMoveItem", __LINE__,
                  [&] { return formatString(L"Unable to move file '%s' to file '%s'", source, destination); },
                  [&] { renameFile(source, destination, 1); });
         });
}

void RemoveItem(const std::wstring& path, bool isFolder) {
  logged("RemoveItem", __LINE__,
         [&] { return formatString(isFolder ? L"Unable to remove folder: %s" : L"Unable to remove file: %s", path); },
         [&] {
           if (isFolder)
             removeDirTree(path, false, false);
           else
             removeFile(path, false, false, 3, 400);
         });
}

// Walks the tree and transfers files only, creating each destination folder before its contents. A
// move therefore leaves the source folders behind, empty, for RemoveEmptiedFolders. Creating and
// listing folders is not wrapped in `logged`, so an exception from either leaves the walk.
void CopyMoveFolder(const std::wstring& source, const std::wstring& destination, bool move) {
  VDirectory::createDirectory(destination, nullptr);
  for (const VFileFinder::Entry& entry : VFileFinder::list(source)) {
    const std::wstring from = VFileName::combine(source, entry.name), to = VFileName::combine(destination, entry.name);
    if (entry.directory)
      CopyMoveFolder(from, to, move);
    else
      CopyMoveItem(from, to, move);
  }
}

void RemoveContents(const std::wstring& folder) {
  for (const VFileFinder::Entry& entry : VFileFinder::list(folder)) {
    const std::wstring path = VFileName::combine(folder, entry.name);
    // Contents go before their folder. Since each item is removed separately, one file that cannot
    // be deleted does not keep its neighbours from being removed.
    if (entry.directory) RemoveContents(path);
    RemoveItem(path, entry.directory);
  }
}

void RemoveItemsFolder(const std::wstring& folder) {
  logged("RemoveItemsFolder", __LINE__, [&] { return formatString(L"Unable to remove folder: %s", folder); }, [&] {
    // A missing folder is a normal case, such as a first backup. The function also returns
    // normally when something could not be removed, so callers that care test the folder again.
    if (!fileExist(folder)) return;
    RemoveContents(folder);
    RemoveItem(folder, true);
  });
}

// Removes the folders that a file-by-file move emptied and keeps every file left behind,
// with the folders on its way; true when the folder itself went.
bool RemoveEmptiedFolders(const std::wstring& folder) {
  bool emptied = true;
  // The loop does not stop at the first remaining file, so emptied subfolders after it are still
  // cleaned up. With an empty subfolder x and a file y.txt, x is removed, y.txt keeps the folder
  // itself and the result is false.
  for (const VFileFinder::Entry& entry : VFileFinder::list(folder))
    if (!entry.directory || !RemoveEmptiedFolders(VFileName::combine(folder, entry.name))) emptied = false;
  if (emptied) RemoveItem(folder, true);
  // RemoveItem swallows its failures, so only a fresh look at the disk proves that the folder is
  // gone.
  return emptied && !fileExist(folder);
}

// A file that bears the folder's name does not count as a folder.
bool isFolder(const std::wstring& path) {
  bool directory = false;
  return fileExist(path, &directory) && directory;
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

void BackupFolderAction::Commit(vmsi&) {
  // Without the folder there is nothing to back up, and the older backup must not be lost for it.
  if (!isFolder(folder_))
    throw vexception(formatString(L"Unable to back up folder '%s': the folder does not exist", folder_),
                     VLOC("BackupFolderAction::Commit"));
  const std::wstring backup = folder_ + kBackupSuffix;
  // The older backup is cleared first, so that files since deleted from the folder do not survive
  // in the new backup and come back with a restore.
  RemoveItemsFolder(backup);
  CopyMoveFolder(folder_, backup, false);
}

RestoreFolderAction::RestoreFolderAction(std::wstring folder, std::wstring text)
    : NoRollbackAction(std::move(text)), folder_(std::move(folder)) {}

std::unique_ptr<Action> RestoreFolderAction::CreateAction(const std::wstring& parameters, const std::wstring& text) {
  return std::make_unique<RestoreFolderAction>(
      folderParameter(parameters, ActionTypeId::restoreFolder, "RestoreFolderAction::CreateAction", L"RestoreFolderAction"), text);
}

void RestoreFolderAction::Commit(vmsi& session) {
  const std::wstring backup = folder_ + kBackupSuffix;
  // Checked first: emptying the folder without a backup to restore would lose it.
  if (!isFolder(backup))
    throw vexception(formatString(L"Unable to restore folder '%s': the backup folder '%s' does not exist", folder_, backup),
                     VLOC("RestoreFolderAction::Commit"));
  RemoveItemsFolder(folder_);
  // With the folder gone, the backup takes its place in a single rename and nothing is left to
  // clean up. If something in it could not be removed, the folder still exists, and the files are
  // moved into it one by one below.
  if (!fileExist(folder_)) return renameDir(backup, folder_, false);
  CopyMoveFolder(backup, folder_, true);
  // What could not be moved back is the only good copy of its file: it stays in the backup.
  bool removed = false;
  logged("RestoreFolderAction::Commit", __LINE__, [&] { return formatString(L"Unable to remove folder: %s", backup); },
         [&] { removed = RemoveEmptiedFolders(backup); });
  // `removed` also stays false when the cleanup itself throws, because `logged` swallows the
  // exception before the assignment is made.
  if (!removed) session.logInfo(L"The backup folder '%s' keeps the files that could not be restored", backup);
}
