// "CopyFile", "BackupFolder" and "RestoreFolder" through the factory and their Commit, on
// real trees, with a file held open by another process.
#include <windows.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "actions/Action.h"
#include "fs/FileSecurity.h"
#include "fs/Removal.h"
#include "fs/VFile.h"
#include "installer/vmsi.h"
#include "runtime/LogManager.h"
#include "runtime/Strings.h"
#include "runtime/vexception.h"
#include "support/Failures.h"
#include "support/FileHolder.h"
#include "support/FileTree.h"
#include "support/Scratch.h"
#include "support/TestPackage.h"
#include "system/SecurityDescriptor.h"
#include "system/VSID.h"

namespace {

// A copy of what the handler was given, because the exception itself is gone by the time a test
// looks at it.
struct LoggedFailure {
  int level;
  std::wstring message;
  std::vector<ThrowLocation> trace;
};

// A key that ends with a backslash stands for a folder and has empty content. The data file needs
// its explicit length of 3, since its first byte is zero and would end a plain C string at once.
const FileTree kTree = {
    {L"index.html", "<html/>"}, {L"empty\\", ""},          {L"conf\\", ""},
    {L"conf\\app.ini", "[A]\r\nx=1\r\n"}, {L"conf\\deep\\", ""}, {L"conf\\deep\\data.bin", std::string("\0\1\2", 3)},
};

// The fixture is itself a log handler, so failures that an action logs and survives can be checked
// beside those it throws.
class FileFolderActions : public ::testing::Test, public ILogHandler {
 protected:
  FileFolderActions() : session_(package_.session(), false) { LogManager::instance().addHandler(this); }
  // The handler list must not keep a pointer to a fixture that is being destroyed.
  ~FileFolderActions() override { LogManager::instance().removeHandler(this); }

  void log(int, const std::wstring&) override {}
  void logException(int level, const vexception& e) override { failures_.push_back({level, e.message(), e.trace()}); }

  void commit(const std::wstring& type, const std::wstring& parameters) {
    // The temporary action lives until the end of this statement, so a new object is created for
    // each commit and nothing carries over from one to the next.
    Action::CreateAction(type, parameters, L"Files", true)->Commit(session_);
  }
  // The vexception that committing throws.
  vexception commitFailure(const std::wstring& type, const std::wstring& parameters) {
    try {
      commit(type, parameters);
    } catch (const vexception& e) {
      // Returned by value as the base class: message and trace survive, while whatever a derived
      // exception adds is cut off.
      return e;
    }
    ADD_FAILURE() << "the commit succeeded";
    // Reached after a commit that wrongly succeeded. The empty exception lets the calling test run
    // on, with the failure already recorded.
    return vexception(L"");
  }
  // The failures logged with this context, by their first trace entry's context.
  std::vector<LoggedFailure> failuresAt(const std::wstring& context) const {
    std::vector<LoggedFailure> found;
    // Every trace entry is compared, so a failure whose trace holds the context twice is returned
    // twice. The size checks in the tests count such matches.
    for (const LoggedFailure& failure : failures_)
      for (const ThrowLocation& location : failure.trace)
        if (location.context == context) found.push_back(failure);
    return found;
  }

  ScratchFolder folder_;
  // Must stay declared before session_, which is built from this package's handle; members are
  // initialised in order of declaration.
  TestPackage package_;
  vmsi session_;
  std::vector<LoggedFailure> failures_;
};

TEST_F(FileFolderActions, creatorsRejectWrongPieceCounts) {
  // CopyFile takes exactly two pieces, so one and three are both refused; the folder actions take
  // exactly one. The text ",," yields no piece at all, and a folder made of separators alone
  // counts as missing too.
  const struct {
    const wchar_t* type;
    const wchar_t* parameters;
    const wchar_t* message;
    const char* location;
  } cases[] = {
      {L"CopyFile", L"a.txt", L"Invalid arguments on call CopyFileAction", "CopyFileAction::CreateAction"},
      {L"CopyFile", L"a,b,c", L"Invalid arguments on call CopyFileAction", "CopyFileAction::CreateAction"},
      {L"BackupFolder", L",,", L"Invalid arguments on call BackupFolderAction", "BackupFolderAction::CreateAction"},
      {L"BackupFolder", L"C:\\a,C:\\b", L"Invalid arguments on call BackupFolderAction", "BackupFolderAction::CreateAction"},
      {L"RestoreFolder", L"", L"Invalid arguments on call RestoreFolderAction", "RestoreFolderAction::CreateAction"},
      {L"RestoreFolder", L"\\\\", L"Invalid arguments on call RestoreFolderAction", "RestoreFolderAction::CreateAction"},
  };
  for (const auto& c : cases) {
    try {
      Action::CreateAction(c.type, c.parameters, L"", true);
      ADD_FAILURE() << "no failure for " << c.location;
    } catch (const vexception& e) {
      EXPECT_EQ(e.message(), c.message);
      // Ends the test on an empty trace, where front() would be undefined.
      ASSERT_FALSE(e.trace().empty());
      EXPECT_EQ(e.trace().front().function, c.location);
    }
  }
}

TEST_F(FileFolderActions, copyFileOverwritesWithTheExactBytesAndFailsOnAMissingSource) {
  // Seven bytes with a line end, a zero and 0xff, so that a copy which translates text or stops at
  // a zero is noticed. The older target is longer, which would expose a leftover tail.
  const std::string bytes("new\r\n\0\xff", 7);
  putFile(folder_ / L"source.bin", bytes);
  putFile(folder_ / L"target.bin", "an older and longer target");
  // The division joins paths and binds tighter than the plus, so the comma at the end of the first
  // name becomes the separator between the two pieces.
  commit(L"CopyFile", folder_ / L"source.bin," + folder_ / L"target.bin");
  EXPECT_EQ(fileBytes(folder_ / L"target.bin"), bytes);

  const vexception e = commitFailure(L"CopyFile", folder_ / L"missing.bin," + folder_ / L"target.bin");
  EXPECT_NE(e.message().find(L"(Error code 2) at copy file " + folder_ / L"missing.bin to " + folder_ / L"target.bin"),
            std::wstring::npos);
  EXPECT_EQ(fileBytes(folder_ / L"target.bin"), bytes);
  // Code 3 is the missing path of the target's folder, unlike code 2 above for the missing source
  // file. The copy does not create folders.
  const vexception noFolder = commitFailure(L"CopyFile", folder_ / L"source.bin," + folder_ / L"none\\target.bin");
  EXPECT_NE(noFolder.message().find(L"(Error code 3) at copy file "), std::wstring::npos);
}

TEST_F(FileFolderActions, backupCopiesTheTreeAndReplacesAnOlderBackup) {
  writeTree(folder_ / L"data", kTree);
  // stale.txt has no counterpart in the source, so it shows whether the older backup is replaced
  // or merely copied over.
  writeTree(folder_ / L"data_upgrade.bak", {{L"stale.txt", "from an older backup"}, {L"index.html", "old"}});
  commit(L"BackupFolder", folder_ / L"data");
  EXPECT_EQ(readTree(folder_ / L"data_upgrade.bak"), kTree);
  EXPECT_EQ(readTree(folder_ / L"data"), kTree);
  putFile(folder_ / L"data\\added.txt", "added");
  // The trailing separator has to be dropped before the suffix is added; otherwise the backup
  // would land inside the folder as "data\_upgrade.bak".
  commit(L"BackupFolder", folder_ / L"data\\");  // an installer folder property ends with a separator
  FileTree expected = kTree;
  expected[L"added.txt"] = "added";
  EXPECT_EQ(readTree(folder_ / L"data_upgrade.bak"), expected);
  EXPECT_TRUE(failures_.empty());
}

TEST_F(FileFolderActions, backupOfAnEmptyFolderAndOfALongTree) {
  CreateDirectoryW((folder_ / L"empty").c_str(), nullptr);
  commit(L"BackupFolder", folder_ / L"empty");
  bool directory = false;
  EXPECT_TRUE(fileExist(folder_ / L"empty_upgrade.bak", &directory));
  EXPECT_TRUE(directory);
  EXPECT_TRUE(readTree(folder_ / L"empty_upgrade.bak").empty());

  // Two names of 120 characters plus the scratch path and the file name exceed the 260 characters
  // of MAX_PATH, so backup and restore must both cope with long paths.
  const std::wstring a(120, L'a'), b(120, L'b');
  const FileTree deep = {{a + L"\\", ""}, {a + L"\\" + b + L"\\", ""}, {a + L"\\" + b + L"\\file.txt", "deep"}};
  writeTree(folder_ / L"long", deep);
  commit(L"BackupFolder", folder_ / L"long");
  EXPECT_EQ(readTree(folder_ / L"long_upgrade.bak"), deep);
  putFile(folder_ / L"long\\" + a + L"\\" + b + L"\\file.txt", "changed");
  commit(L"RestoreFolder", folder_ / L"long");
  EXPECT_EQ(readTree(folder_ / L"long"), deep);
  // A restore uses the backup up: after success its folder no longer exists.
  EXPECT_FALSE(fileExist(folder_ / L"long_upgrade.bak"));
  EXPECT_TRUE(failures_.empty());
}

TEST_F(FileFolderActions, backupOfAMissingFolderFailsAndKeepsTheOlderBackup) {
  // The older backup may be removed only after the source is known to exist. With the opposite
  // order a failed backup would cost the last good copy.
  const FileTree older = {{L"kept.txt", "older backup"}};
  writeTree(folder_ / L"data_upgrade.bak", older);
  const vexception e = commitFailure(L"BackupFolder", folder_ / L"data");
  EXPECT_EQ(e.message(), L"Unable to back up folder '" + folder_ / L"data" + L"': the folder does not exist");
  EXPECT_EQ(readTree(folder_ / L"data_upgrade.bak"), older);
}

TEST_F(FileFolderActions, restorePutsTheBackupBackWhenEverythingCanBeRemoved) {
  writeTree(folder_ / L"data", kTree);
  commit(L"BackupFolder", folder_ / L"data");
  putFile(folder_ / L"data\\index.html", "damaged by the upgrade");
  // A file that the backup does not know must vanish, so restoring means replacing the folder, not
  // copying over it.
  putFile(folder_ / L"data\\new.txt", "left by the upgrade");
  commit(L"RestoreFolder", folder_ / L"data");
  EXPECT_EQ(readTree(folder_ / L"data"), kTree);
  EXPECT_FALSE(fileExist(folder_ / L"data_upgrade.bak"));
  EXPECT_TRUE(failures_.empty());

  writeTree(folder_ / L"gone_upgrade.bak", kTree);
  commit(L"RestoreFolder", folder_ / L"gone");
  EXPECT_EQ(readTree(folder_ / L"gone"), kTree) << "a folder that is missing altogether is restored too";
}

TEST_F(FileFolderActions, restoreWithoutABackupFailsAndLeavesTheFolder) {
  writeTree(folder_ / L"data", kTree);
  const vexception e = commitFailure(L"RestoreFolder", folder_ / L"data");
  EXPECT_EQ(e.message(), L"Unable to restore folder '" + folder_ / L"data" + L"': the backup folder '" +
                             folder_ / L"data_upgrade.bak" + L"' does not exist");
  EXPECT_EQ(e.trace().at(0).function, "RestoreFolderAction::Commit");
  EXPECT_EQ(readTree(folder_ / L"data"), kTree);
  // The backup path now exists but is a file. Mere existence is not enough, and neither the folder
  // nor that file may be touched.
  putFile(folder_ / L"data_upgrade.bak", "a file is no backup folder");
  // The returned exception is not needed: commitFailure itself records a failure if the commit
  // succeeds.
  commitFailure(L"RestoreFolder", folder_ / L"data");
  EXPECT_EQ(readTree(folder_ / L"data"), kTree);
  EXPECT_EQ(fileBytes(folder_ / L"data_upgrade.bak"), "a file is no backup folder");
}

// One live file is held open without delete sharing: it cannot be removed, so the backup
// is moved back file by file; the held file's backup copy stays in the backup folder.
TEST_F(FileFolderActions, restoreAroundAHeldFileKeepsItsBackupCopy) {
  writeTree(folder_ / L"data", kTree);
  commit(L"BackupFolder", folder_ / L"data");
  putFile(folder_ / L"data\\index.html", "damaged by the upgrade");
  putFile(folder_ / L"data\\conf\\app.ini", "damaged too");
  const std::wstring held = folder_ / L"data\\index.html";
  {
    const FileHolder holder(held, L"rw");
    commit(L"RestoreFolder", folder_ / L"data");
  }
  FileTree restored = kTree;
  restored[L"index.html"] = "damaged by the upgrade";
  EXPECT_EQ(readTree(folder_ / L"data"), restored);
  EXPECT_EQ(readTree(folder_ / L"data_upgrade.bak"), (FileTree{{L"index.html", "<html/>"}}));

  const std::vector<LoggedFailure> removal = failuresAt(L"Unable to remove file: " + held);
  ASSERT_EQ(removal.size(), 1u);
  EXPECT_EQ(removal[0].level, LogError);
  EXPECT_NE(removal[0].message.find(L"(Error code 32) at Move file '" + held + L"' to '"), std::wstring::npos)
      << "names go through the holding folder";
  const std::wstring backupCopy = folder_ / L"data_upgrade.bak\\index.html";
  const std::vector<LoggedFailure> move = failuresAt(L"Unable to move file '" + backupCopy + L"' to file '" + held + L"'");
  ASSERT_EQ(move.size(), 1u);
  EXPECT_NE(move[0].message.find(L"(Error code 183)"), std::wstring::npos);
  EXPECT_EQ(move[0].trace.back().function, "CopyMoveItem");
  EXPECT_EQ(move[0].trace.back().context, L"Unable to move file '" + backupCopy + L"' to file '" + held + L"'")
      << "logged with the inner context only";
}

// The backup cannot copy files that another process holds without read sharing: it succeeds,
// names them, records them beside the backup, and the restore keeps those live files.
TEST_F(FileFolderActions, anIncompleteBackupOfHeldFilesCostsNoFileOnRestore) {
  const struct {
    std::vector<std::wstring> held;
  } cases[] = {
      {{L"index.html"}},
      {{L"conf\\app.ini", L"conf\\deep\\data.bin", L"index.html"}},
  };
  for (const auto& c : cases) {
    const ScratchFolder scratch;
    const std::wstring data = scratch / L"data", list = scratch / L"data_upgrade.bak.skipped";
    writeTree(data, kTree);
    std::vector<std::wstring> paths;
    for (const std::wstring& name : c.held) paths.push_back(data + L"\\" + name);
    {
      const FileHolder holder(paths, L"");
      commit(L"BackupFolder", data);
    }
    FileTree backedUp = kTree;
    std::string recorded;
    for (const std::wstring& name : c.held) {
      backedUp.erase(name);
      recorded += narrow(name) + "\r\n";
    }
    EXPECT_EQ(readTree(scratch / L"data_upgrade.bak"), backedUp);
    EXPECT_EQ(fileBytes(list), recorded) << "the list is beside the backup";
    putFile(data + L"\\new.txt", "left by the upgrade");
    commit(L"RestoreFolder", data);
    EXPECT_EQ(readTree(data), kTree) << c.held.size() << " held";
    EXPECT_FALSE(fileExist(list));
    EXPECT_FALSE(fileExist(scratch / L"data_upgrade.bak"));
  }
}

// A backup that fails half way (a folder of the tree cannot be listed while another process
// holds it without sharing) is marked as such beside it: the restore refuses it and the
// folder keeps every file. The next backup that completes clears the mark.
TEST_F(FileFolderActions, aBackupCutShortCostsNoFileOnRestore) {
  const std::wstring data = folder_ / L"data", backup = folder_ / L"data_upgrade.bak";
  writeTree(data, kTree);
  // A walk that fails takes its partial copy along.
  {
    const FileHolder holder(data + L"\\conf", L"");
    commitFailure(L"BackupFolder", data);
  }
  EXPECT_FALSE(fileExist(backup));
  EXPECT_EQ(commitFailure(L"RestoreFolder", data).message(),
            L"Unable to restore folder '" + data + L"': the backup folder '" + backup + L"' does not exist");
  EXPECT_EQ(readTree(data), kTree);
  // One cut short where nothing could take it along (a crash) keeps the list's mark.
  writeTree(backup, {{L"index.html", "half"}});
  putFile(backup + L".skipped", "*\r\n");
  EXPECT_EQ(commitFailure(L"RestoreFolder", data).message(),
            L"Unable to restore folder '" + data + L"': the backup folder '" + backup + L"' is incomplete");
  EXPECT_EQ(readTree(data), kTree);
  commit(L"BackupFolder", data);
  EXPECT_FALSE(fileExist(backup + L".skipped"));
  commit(L"RestoreFolder", data);
  EXPECT_EQ(readTree(data), kTree);
}

// A link where the actions write or empty a folder (in an older backup, the backup folder
// itself, a folder of the live tree made a link after the backup) is never written or
// emptied through: what it points to stays as it was, and so does the live folder.
TEST_F(FileFolderActions, linksWhereTheActionsWriteAreNeverWrittenThrough) {
  const FileTree outside = {{L"keep.txt", "not the backup's"}, {L"deep\\", ""}};
  const struct {
    const wchar_t* type;
    const wchar_t* link;
    bool backUpFirst;
    const wchar_t* refusal;  // the failure's message after the folder's path, or none
  } cases[] = {
      {L"BackupFolder", L"data_upgrade.bak\\conf", false, nullptr},
      {L"BackupFolder", L"data_upgrade.bak", false, L"': '%s' is a link, not a backup folder"},
      {L"RestoreFolder", L"data_upgrade.bak", false, L"': '%s' is a link, not a backup folder"},
      {L"RestoreFolder", L"data\\conf", true, nullptr},
  };
  for (const auto& c : cases) {
    const ScratchFolder scratch;
    const std::wstring data = scratch / L"data", link = scratch / c.link;
    writeTree(data, kTree);
    writeTree(scratch / L"outside", outside);
    if (c.backUpFirst) {
      commit(L"BackupFolder", data);
      removeDirTree(data + L"\\conf", false, false);
    } else if (std::wstring(c.link) != L"data_upgrade.bak") {
      writeTree(scratch / L"data_upgrade.bak", {});
    }
    ASSERT_TRUE(makeFolderLink(link, scratch / L"outside")) << narrow(c.link);
    if (c.refusal) {
      const vexception refused = commitFailure(c.type, data);
      const std::wstring verb = std::wstring(c.type) == L"BackupFolder" ? L"back up" : L"restore";
      EXPECT_EQ(refused.message(), L"Unable to " + verb + L" folder '" + data + formatString(c.refusal, link))
          << narrow(c.type) << narrow(c.link);
      EXPECT_EQ(readTree(data), kTree) << narrow(c.type) << narrow(c.link);
    } else {
      commit(c.type, data);
    }
    EXPECT_EQ(readTree(scratch / L"outside"), outside) << narrow(c.type) << narrow(c.link);
  }
}

// A held live file where the backup has a folder stays as it is: it takes neither the
// folder's attributes nor its access list, and the folder stays in the backup.
TEST_F(FileFolderActions, aLiveFileWhereTheBackupHasAFolderStaysAsItIs) {
  const std::wstring data = folder_ / L"data", backup = folder_ / L"data_upgrade.bak", file = data + L"\\conf";
  writeTree(data, kTree);
  commit(L"BackupFolder", data);
  SetFileAttributesW((backup + L"\\conf").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  removeDirTree(file, false, false);
  putFile(file, "a file now");
  {
    const FileHolder holder(file, L"rw");
    commit(L"RestoreFolder", data);
  }
  EXPECT_EQ(GetFileAttributesW(file.c_str()) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM), 0u);
  EXPECT_EQ(fileBytes(file), "a file now");
  EXPECT_EQ(fileBytes(backup + L"\\conf\\app.ini"), "[A]\r\nx=1\r\n");
}

// Pieces that name the folder with "." or ".." components or repeated separators back up
// to the folder's sibling, never into the folder itself.
TEST_F(FileFolderActions, aFolderPieceIsNormalisedBeforeTheBackupIsNamed) {
  for (const wchar_t* tail : {L"data\\.", L"data\\.\\", L"data\\conf\\..", L"data\\\\"}) {
    const ScratchFolder scratch;
    writeTree(scratch / L"data", kTree);
    commit(L"BackupFolder", scratch / tail);
    EXPECT_EQ(readTree(scratch / L"data_upgrade.bak"), kTree) << narrow(tail);
    EXPECT_EQ(readTree(scratch / L"data"), kTree) << narrow(tail);
    putFile(scratch / L"data\\index.html", "damaged");
    commit(L"RestoreFolder", scratch / tail);
    EXPECT_EQ(readTree(scratch / L"data"), kTree) << narrow(tail);
  }
  EXPECT_EQ(commitFailure(L"BackupFolder", L"C:\\").message(), L"Invalid arguments on call BackupFolderAction");
}

// A folder named through a link to one of its parents backs up into itself: the backup is
// refused, naming both, before anything is copied.
TEST_F(FileFolderActions, aBackupThatWouldLieInsideItsFolderIsRefused) {
  const struct {
    const wchar_t* link;
    const wchar_t* target;
    const wchar_t* folder;
  } cases[] = {
      {L"data\\self", L"data", L"data\\self"},
      {L"data\\conf\\up", L"data", L"data\\conf\\up"},
  };
  for (const auto& c : cases) {
    const ScratchFolder scratch;
    writeTree(scratch / L"data", kTree);
    ASSERT_TRUE(makeFolderLink(scratch / c.link, scratch / c.target));
    const std::wstring folder = scratch / c.folder, backup = folder + L"_upgrade.bak";
    EXPECT_EQ(commitFailure(L"BackupFolder", folder).message(),
              L"Unable to back up folder '" + folder + L"' into '" + backup + L"': the backup would lie inside the folder");
    EXPECT_FALSE(fileExist(backup)) << narrow(c.folder);
  }
}

// A chain of folders below `top` as deep as the host's path limit allows, its last name as
// long as still fits: the same chain below a longer name does not fit.
std::wstring deepestChain(const std::wstring& top) {
  std::wstring path = top;
  CreateDirectoryW((L"\\\\?\\" + top).c_str(), nullptr);
  for (size_t length = 200; length > 0;) {
    const std::wstring next = path + L"\\" + std::wstring(length, L'd');
    if (CreateDirectoryW((L"\\\\?\\" + next).c_str(), nullptr))
      path = next;
    else
      --length;
  }
  return path;
}

// The backup's walk fails part of the way (a folder that cannot be listed or made): no
// partial copy stays under the backup's name, so a later restore cannot cost the files that
// the walk did not reach.
TEST_F(FileFolderActions, aBackupThatFailsHalfwayLeavesNoPartialCopy) {
  writeTree(folder_ / L"data", kTree);
  const std::wstring deepest = deepestChain(folder_ / L"data\\chain");
  ASSERT_GT(deepest.size(), 1000u) << "no path limit met";
  const FileTree live = readTree(folder_ / L"data");
  commitFailure(L"BackupFolder", folder_ / L"data");
  EXPECT_FALSE(fileExist(folder_ / L"data_upgrade.bak"));
  const vexception restore = commitFailure(L"RestoreFolder", folder_ / L"data");
  EXPECT_NE(restore.message().find(L"the backup folder"), std::wstring::npos) << narrow(restore.message());
  EXPECT_EQ(readTree(folder_ / L"data"), live);
}

// A file where the backup folder or the folder belongs fails the action, naming it, and
// changes nothing.
TEST_F(FileFolderActions, aFileNamedLikeTheFolderOrItsBackupFails) {
  const struct {
    const wchar_t* type;
    const wchar_t* file;
    const wchar_t* message;
  } cases[] = {
      {L"BackupFolder", L"data_upgrade.bak", L"Unable to back up folder '%1': '%2' is a file, not a backup folder"},
      {L"RestoreFolder", L"data", L"Unable to restore folder '%1': '%2' is a file, not a folder"},
  };
  for (const auto& c : cases) {
    const ScratchFolder scratch;
    const std::wstring file = scratch / c.file;
    for (const wchar_t* name : {L"data", L"data_upgrade.bak"})
      if (std::wstring(name) != c.file) writeTree(scratch / name, kTree);
    putFile(file, "a file");
    std::wstring expected = c.message;
    expected.replace(expected.find(L"%1"), 2, scratch / L"data");
    expected.replace(expected.find(L"%2"), 2, file);
    EXPECT_EQ(commitFailure(c.type, scratch / L"data").message(), expected);
    EXPECT_EQ(fileBytes(file), "a file");
  }
}

// Older files in the folders that the actions replace never stay: read-only ones go too, and
// one that another process holds with delete sharing (its deletion leaves the name until
// that process lets go) costs neither the fresh copy nor the restored file.
TEST_F(FileFolderActions, readOnlyOrHeldOlderFilesOfTheReplacedFoldersNeverStay) {
  const struct {
    const wchar_t* type;
    const wchar_t* older;
    const wchar_t* result;
    bool held;
  } cases[] = {
      {L"BackupFolder", L"data_upgrade.bak\\stale.txt", L"data_upgrade.bak", false},
      {L"RestoreFolder", L"data\\stale.txt", L"data", false},
      {L"BackupFolder", L"data_upgrade.bak\\index.html", L"data_upgrade.bak", true},
      {L"RestoreFolder", L"data\\index.html", L"data", true},
  };
  for (const auto& c : cases) {
    const ScratchFolder scratch;
    writeTree(scratch / L"data", kTree);
    writeTree(scratch / L"data_upgrade.bak", kTree);
    putFile(scratch / c.older, "older");
    if (c.held) {
      const FileHolder holder(scratch / c.older, L"rwd");
      commit(c.type, scratch / L"data");
    } else {
      SetFileAttributesW((scratch / c.older).c_str(), FILE_ATTRIBUTE_READONLY);
      commit(c.type, scratch / L"data");
    }
    EXPECT_EQ(readTree(scratch / c.result), kTree) << narrow(c.type) << narrow(c.older);
  }
  EXPECT_TRUE(failures_.empty());
}

// The backup folder is held open without delete sharing: it cannot be moved in one step nor
// removed once its files have moved, yet the folder is restored and the action succeeds.
TEST_F(FileFolderActions, aHeldBackupFolderThatCannotBeRemovedStillRestores) {
  writeTree(folder_ / L"data", kTree);
  commit(L"BackupFolder", folder_ / L"data");
  putFile(folder_ / L"data\\index.html", "damaged by the upgrade");
  {
    const FileHolder holder(folder_ / L"data_upgrade.bak", L"rw");
    commit(L"RestoreFolder", folder_ / L"data");
  }
  EXPECT_EQ(readTree(folder_ / L"data"), kTree);
  EXPECT_TRUE(readTree(folder_ / L"data_upgrade.bak").empty());
}

// The access list of a folder or file in its self-relative form, for comparing two of them.
std::vector<BYTE> folderAccess(const std::wstring& folder) {
  DWORD needed = 0;
  GetFileSecurityW(folder.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
  std::vector<BYTE> descriptor(needed);
  if (needed == 0 || !GetFileSecurityW(folder.c_str(), DACL_SECURITY_INFORMATION, descriptor.data(), needed, &needed))
    return {};
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(descriptor.data(), &present, &dacl, &defaulted) || !present || !dacl) return {};
  const BYTE* bytes = reinterpret_cast<const BYTE*>(dacl);
  return std::vector<BYTE>(bytes, bytes + dacl->AclSize);
}

// Gives the file an access list of its own: protected (nothing inherited) or with one
// explicit entry before the inherited ones.
void giveOwnAccess(const std::wstring& file, bool protect) {
  ACL* dacl = reinterpret_cast<ACL*>(LocalAlloc(LPTR, 256));
  InitializeAcl(dacl, 256, ACL_REVISION);
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID system = nullptr;
  AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system);
  AddAccessAllowedAce(dacl, ACL_REVISION, GENERIC_ALL, system);
  SECURITY_DESCRIPTOR descriptor;
  InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
  SetSecurityDescriptorDacl(&descriptor, TRUE, dacl, FALSE);
  if (protect) SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  SetFileSecurityW(file.c_str(), DACL_SECURITY_INFORMATION, &descriptor);
  FreeSid(system);
  LocalFree(dacl);
}

// A file with an access list of its own keeps it in the backup and after the restore;
// one that inherits keeps inheriting.
TEST_F(FileFolderActions, filesKeepTheirOwnAccessLists) {
  writeTree(folder_ / L"data", kTree);
  giveOwnAccess(folder_ / L"data\\index.html", true);
  giveOwnAccess(folder_ / L"data\\conf\\app.ini", false);
  const wchar_t* const files[] = {L"index.html", L"conf\\app.ini", L"conf\\deep\\data.bin"};
  std::vector<std::vector<BYTE>> access;
  for (const wchar_t* file : files) access.push_back(folderAccess(folder_ / (L"data\\" + std::wstring(file))));
  ASSERT_NE(access[0], access[2]);
  commit(L"BackupFolder", folder_ / L"data");
  for (const wchar_t* root : {L"data_upgrade.bak\\", L"data\\"}) {
    if (std::wstring(root) == L"data\\") commit(L"RestoreFolder", folder_ / L"data");
    for (size_t n = 0; n < access.size(); ++n)
      EXPECT_EQ(folderAccess(folder_ / (root + std::wstring(files[n]))), access[n]) << narrow(root) << narrow(files[n]);
  }
}

// Hidden and system folders come back as they were, with their access lists.
TEST_F(FileFolderActions, foldersKeepTheirAttributesAndAccessLists) {
  writeTree(folder_ / L"data", kTree);
  const std::wstring conf = folder_ / L"data\\conf", deep = folder_ / L"data\\conf\\deep";
  SetFileAttributesW(conf.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  SetFileAttributesW(deep.c_str(), FILE_ATTRIBUTE_HIDDEN);
  SetFileAttributesW((folder_ / L"data\\index.html").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY);
  // An access list of its own, unlike the one that the backup's folders would inherit.
  const SecurityDescriptor own({{VSID::admins(), GENERIC_ALL, SUB_CONTAINERS_AND_OBJECTS_INHERIT},
                                {VSID::system(), GENERIC_ALL, SUB_CONTAINERS_AND_OBJECTS_INHERIT}});
  setFileAccess(conf, DACL_SECURITY_INFORMATION, own.get());
  const std::vector<BYTE> access = folderAccess(conf);
  ASSERT_NE(access, folderAccess(folder_ / L"data")) << "the folder's access list is not its own";
  commit(L"BackupFolder", folder_ / L"data");
  const DWORD carried = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY;
  const struct {
    const wchar_t* path;
    DWORD attributes;
  } cases[] = {
      {L"conf", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
      {L"conf\\deep", FILE_ATTRIBUTE_HIDDEN},
      {L"index.html", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY},
      {L"empty", 0},
  };
  for (const wchar_t* root : {L"data_upgrade.bak\\", L"data\\"}) {
    if (std::wstring(root) == L"data\\") {
      putFile(folder_ / L"data\\new.txt", "left by the upgrade");
      commit(L"RestoreFolder", folder_ / L"data");
    }
    for (const auto& c : cases)
      EXPECT_EQ(GetFileAttributesW((folder_ / (root + std::wstring(c.path))).c_str()) & carried, c.attributes)
          << narrow(root) << narrow(c.path);
    EXPECT_EQ(folderAccess(folder_ / (root + std::wstring(L"conf"))), access) << narrow(root);
  }
}

}  // namespace
