#include "fs/RenameDir.h"

#include <windows.h>

#include <stdexcept>
#include <vector>

#include "fs/FileSecurity.h"
#include "fs/Recycler.h"
#include "fs/Removal.h"
#include "fs/VDirectory.h"
#include "fs/VFile.h"
#include "fs/VFileFinder.h"
#include "fs/VFileName.h"
#include "runtime/Boundary.h"
#include "runtime/LocalMemory.h"
#include "runtime/LogManager.h"
#include "runtime/Strings.h"
#include "runtime/ThreadCancelation.h"

namespace {

// Enables a privilege for its scope; turning it off again is best effort.
class PrivilegeScope {
 public:
  explicit PrivilegeScope(const wchar_t* name) : name_(name) { setPrivilege(name_, true); }
  ~PrivilegeScope() {
    try {
      setPrivilege(name_, false);
    } catch (const vexception&) {
    }
  }
  PrivilegeScope(const PrivilegeScope&) = delete;
  PrivilegeScope& operator=(const PrivilegeScope&) = delete;

 private:
  const wchar_t* name_;
};

// Prepares the destination with the source's owner, group and access lists; true when it
// was created here.
bool prepareDestination(const std::wstring& source, const std::wstring& destination, bool replace) {
  // Reading the system access list needs the security privilege, and giving a new directory an
  // owner other than the caller needs the restore privilege.
  const PrivilegeScope security(SE_SECURITY_NAME);
  const PrivilegeScope restore(SE_RESTORE_NAME);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  getFileSecurityInfo(source,
                      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                          SACL_SECURITY_INFORMATION,
                      nullptr, nullptr, nullptr, nullptr, &descriptor);
  // Holds the descriptor until return; the security attributes below point to it.
  const LocalPtr<void> owner(descriptor);
  bool directory = false;
  if (fileExist(destination, &directory)) {
    if (!replace) throw vexception(formatString(L"Directory %s already exists", destination), VLOC("renameDir"));
    if (!directory) throw vexception(formatString(L"File %s already exists", destination), VLOC("renameDir"));
    // An existing directory takes only the source's discretionary access list; its owner, group
    // and audit list are not passed on.
    setFileAccess(destination, DACL_SECURITY_INFORMATION, descriptor);
    return false;
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  VDirectory::createDirectory(destination, &attributes);
  return true;
}

// What the file-by-file move has done, so that a failure can put it back.
struct Moved {
  std::vector<std::wstring> files, directories;
};

void moveEntries(const std::wstring& source, const std::wstring& destination, bool replace, Moved& moved) {
  for (const VFileFinder::Entry& entry : VFileFinder::list(source)) {
    const std::wstring from = VFileName::combine(source, entry.name), to = VFileName::combine(destination, entry.name);
    if (entry.link) {
      // Moving a link can move what it points to: it stays where it is.
      LogManager::instance().log(LogWarning, L"The link '%s' is not followed", from);
    } else if (!entry.directory) {
      try {
        renameFile(from, to, 100);
      } catch (const VFileNotFoundException&) {
        continue;  // it vanished meanwhile
      }
      moved.files.push_back(entry.name);
    } else if (!VFileName::isPrefix(from, destination)) {
      renameDir(from, to, replace);
      moved.directories.push_back(entry.name);
    }
  }
}

// Once every entry has moved, a source that cannot be removed (some process's current
// directory, say) costs nothing: undoing the move would.
void removeEmptiedSource(const std::wstring& source) {
  logAndSwallow(LogWarning, "renameDir", __LINE__, [&] { return formatString(L"Unable to remove folder: %s", source); },
                [&] { removeDir(source, true, recyclerPath(source)); });
}

// Last, as a read-only folder must still take its entries; the move stands without them.
void carryAttributes(const std::wstring& source, const std::wstring& destination) {
  logAndSwallow(LogWarning, "renameDir", __LINE__,
                [&] { return formatString(L"Unable to give '%s' the attributes of '%s'", destination, source); },
                [&] { copyFolderAttributes(source, destination); });
}

void rollBack(const std::wstring& source, const std::wstring& destination, const Moved& moved, bool created) noexcept {
  const auto attempt = [](auto&& step) {
    try {
      step();
    } catch (const vexception&) {
    } catch (const std::exception&) {
    } catch (const cwrpexception&) {
    }
  };
  for (const std::wstring& name : moved.files)
    attempt([&] { renameFile(VFileName::combine(destination, name), VFileName::combine(source, name), 1); });
  for (const std::wstring& name : moved.directories)
    attempt([&] { renameDir(VFileName::combine(destination, name), VFileName::combine(source, name), true); });
  // Only an empty destination goes: what could not be moved back is the only copy.
  if (created) RemoveDirectoryW(VFileName::toExtendedPath(destination).c_str());
}

}  // namespace

void renameDir(const std::wstring& source, const std::wstring& destination, bool replace) {
  ThreadCancelation::CancelationPoint point(ThreadCancelation::Deferred);
  VBOUNDARY("renameDir", [&] { return formatString(L"RenameDir('%s', '%s')", source, destination); }, [&] {
    if (MoveFileExW(VFileName::toExtendedPath(source).c_str(), VFileName::toExtendedPath(destination).c_str(),
                    replace ? MOVEFILE_REPLACE_EXISTING : 0))
      return;
    const bool created = prepareDestination(source, destination, replace);
    Moved moved;
    try {
      moveEntries(source, destination, replace, moved);
    } catch (...) {
      {
        // A cancellation that became due meanwhile waits until the rollback is done.
        const ThreadCancelation::CancelationPoint shield(ThreadCancelation::Inherited);
        rollBack(source, destination, moved, created);
      }
      throw;
    }
    if (created) carryAttributes(source, destination);
    if (!VFileName::isPrefix(source, destination)) removeEmptiedSource(source);
  });
  point.leave();
}
