// Removal of files and trees and directory moves on real trees, with files held open by
// another process, read-only files, another volume and the holding folder of the volume.
#include <windows.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "fs/Recycler.h"
#include "fs/Removal.h"
#include "fs/RenameDir.h"
#include "fs/VFile.h"
#include "fs/VFileFinder.h"
#include "runtime/LogManager.h"
#include "runtime/ThreadCancelation.h"
#include "runtime/vexception.h"
#include "support/Failures.h"
#include "support/FileHolder.h"
#include "support/FileTree.h"
#include "support/Scratch.h"
#include "support/ThreadTestSupport.h"

namespace {

// It is both the expected answer of recyclerPath and the folder that parkedWith lists, so these
// tests need their scratch folders on drive C.
const wchar_t kHoldingFolder[] = L"C:\\Recycler\\{86066D57-9347-46a7-B4DB-971D9EF36D29}";

// Elapsed wall time from the system tick count, which advances in steps of several milliseconds.
// Compare the result against a bound with some slack, not for equality.
double secondsOf(const std::function<void()>& work) {
  const ULONGLONG start = GetTickCount64();
  work();
  return double(GetTickCount64() - start) / 1000.0;
}

// The parked files of the holding folder whose bytes are `bytes`.
int parkedWith(const std::string& bytes) {
  // Files are recognised by their content, since the tests do not know the name a file gets when
  // it is parked. The count means something only for bytes that nothing else has left in the
  // folder, which is why the callers end them with a new GUID.
  int count = 0;
  for (const VFileFinder::Entry& entry : VFileFinder::list(kHoldingFolder))
    if (!entry.directory && fileBytes(std::wstring(kHoldingFolder) + L"\\" + entry.name) == bytes) ++count;
  return count;
}

// A key with a trailing backslash is a directory and its value is empty; other keys are files with
// their bytes. Parent directories are listed as well, because readTree reports them and the tests
// compare whole maps. The bytes of b.bin get an explicit length, as a plain literal would end at
// its leading NUL.
const FileTree kTree = {
    {L"a.txt", "a"},         {L"b.bin", std::string("\0b", 2)}, {L"empty\\", ""},
    {L"sub\\", ""},          {L"sub\\c.txt", "c"},             {L"sub\\deep\\", ""},
    {L"sub\\deep\\d.txt", "d"},
};

TEST(RecyclerPath, isTheHoldingFolderOfTheVolumeAndExists) {
  ScratchFolder folder;
  // The file x.txt is not created: the answer depends on the volume of the path, not on the file
  // being there.
  EXPECT_EQ(recyclerPath(folder / L"x.txt"), kHoldingFolder);
  bool directory = false;
  EXPECT_TRUE(fileExist(kHoldingFolder, &directory));
  EXPECT_TRUE(directory);
  EXPECT_EQ(recyclerPath(L"\\\\?\\" + folder.path()), kHoldingFolder) << "called again, it is only found";
}

// Only the four entries of the holding folders count: none inherited from the volume root,
// whose entries let every user read.
TEST(RecyclerPath, theHoldingFoldersInheritNothing) {
  const SecurityDescriptor descriptor = holdingFolderSecurity();
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(descriptor.get(), &control, &revision));
  EXPECT_EQ(control & SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor.get(), &present, &dacl, &defaulted));
  ASSERT_TRUE(present && dacl);
  EXPECT_EQ(dacl->AceCount, 4);
}

TEST(RemoveFile, missingFilesAreRemovedAlready) {
  ScratchFolder folder;
  // After the path come the force flag for read-only files, the use of the holding folder, the
  // number of retries and the pause between them in milliseconds. A missing file must not raise,
  // with or without the holding folder.
  removeFile(folder / L"missing.txt", false, false, 0, 0);
  removeFile(folder / L"missing.txt", false, true, 0, 0);
  putFile(folder / L"f.txt", "f");
  removeFile(folder / L"f.txt", false, false, 0, 0);
  EXPECT_FALSE(fileExist(folder / L"f.txt"));
}

TEST(RemoveFile, aLockedFileFailsAfterItsRetriesWithTheDeleteText) {
  ScratchFolder folder;
  const std::wstring file = folder / L"locked.txt";
  putFile(file, "locked");
  // The letters are the share modes the holder grants. With "rw" others may read and write but not
  // delete, so DeleteFile fails with the sharing violation 32 for as long as the holder lives.
  const FileHolder holder(file, L"rw");
  // A placeholder with code 0: the lambda that is timed returns nothing, so the caught exception
  // has to be carried out through a variable declared before it.
  VSharingViolationException e(0, L"", ThrowLocation{});
  const double seconds =
      secondsOf([&] { e = caught<VSharingViolationException>([&] { removeFile(file, false, false, 3, 400); }); });
  EXPECT_TRUE(endsWith(e.message(), L"(Error code 32) at DeleteFile '\\\\?\\" + file + L"'")) << narrow(e.message());
  EXPECT_EQ(e.trace().at(0).function, "removeFile");
  // Three pauses of 400 ms were waited out; a lower bound only.
  RecordProperty("seconds", std::to_string(seconds));
  // Three pauses of 400 ms make 1.2 s; the 50 ms below that allow for the coarse tick count.
  EXPECT_GE(seconds, 1.15);
  EXPECT_EQ(fileBytes(file), "locked");
}

TEST(RemoveFile, aRetryAfterTheHolderEndsSucceeds) {
  ScratchFolder folder;
  const std::wstring file = folder / L"briefly.txt";
  putFile(file, "x");
  FileHolder holder(file, L"rw");
  // With a release at about 300 ms, the tries at 0 and 200 ms fail and the one at about 400 ms
  // succeeds. The 20 retries give some 4 s in total, so a slow machine does not fail the test.
  std::thread releaser([&] {
    Sleep(300);
    holder.release();
  });
  removeFile(file, false, false, 20, 200);
  // The thread uses holder by reference and must end before holder does. Destroying a std::thread
  // that is still joinable would also terminate the program.
  releaser.join();
  EXPECT_FALSE(fileExist(file));
}

TEST(RemoveFile, throughTheHoldingFolderAHeldFileIsParked) {
  ScratchFolder folder;
  const std::wstring file = folder / L"shared.txt";
  // The new GUID keeps files parked by another test or an earlier run out of the count.
  const std::string bytes = "parked " + narrow(RunTime::newGuidString(true));
  putFile(file, bytes);
  {
    // "rd" grants delete sharing, so the file can be moved and marked for deletion while this
    // handle stays open.
    const FileHolder holder(file, L"rd");
    removeFile(file, false, true, 0, 0);
    // The original name is free at once, although the file itself lives on under the holding
    // folder until the handle closes.
    EXPECT_FALSE(fileExist(file));
    EXPECT_EQ(parkedWith(bytes), 1) << "deleted, but kept by its holder until it closes";
  }
  // The inner block has closed the last handle, and with it Windows completes the pending
  // deletion.
  EXPECT_EQ(parkedWith(bytes), 0);
}

TEST(RemoveDir, removesATreeWithOrWithoutTheHoldingFolder) {
  // A new scratch folder per pass keeps leftovers of the first from hiding a failure of the
  // second.
  for (const bool useRecycler : {false, true}) {
    ScratchFolder folder;
    writeTree(folder / L"tree", kTree);
    removeDirTree(folder / L"tree", false, useRecycler);
    EXPECT_FALSE(fileExist(folder / L"tree")) << useRecycler;
  }
  ScratchFolder folder;
  // Neither a missing tree nor an empty path may raise. There is nothing to compare afterwards: an
  // exception that escapes fails the test.
  removeDirTree(folder / L"missing", false, true);
  removeDirTree(L"", true, true);
}

TEST(RemoveDir, aHeldFileNamesItsHolderWithoutTheHoldingFolder) {
  ScratchFolder folder;
  writeTree(folder / L"tree", kTree);
  const std::wstring held = folder / L"tree\\sub\\c.txt";
  const FileHolder holder(held, L"rw");
  const VSharingViolationException e =
      caught<VSharingViolationException>([&] { removeDir(folder / L"tree", false, L""); });
  // The holder's description at the end of the message tells the user which process to close. The
  // text is built from the same holder object, so the expectation follows whatever process holds
  // the file.
  EXPECT_TRUE(endsWith(e.message(), L"(Error code 32) at Delete file '" + held + L"'. Processes: " + holder.description()))
      << narrow(e.message());
  EXPECT_EQ(e.trace().at(0).function, "removeDir");
  // Just the held file is checked. The test makes no promise about entries that were removed
  // before the failure.
  EXPECT_EQ(fileBytes(held), "c");
}

TEST(RemoveDir, withTheHoldingFolderAFileHeldWithDeleteSharingIsParkedAndTheTreeGoes) {
  ScratchFolder folder;
  const std::string bytes = "held " + narrow(RunTime::newGuidString(true));
  // A copy, because kTree is shared by the tests and must stay as it is.
  FileTree tree = kTree;
  tree[L"sub\\held.txt"] = bytes;
  writeTree(folder / L"tree", tree);
  {
    const FileHolder holder(folder / L"tree\\sub\\held.txt", L"rd");
    // removeDir takes the path of the holding folder itself, while removeDirTree takes a flag for
    // it.
    removeDir(folder / L"tree", false, recyclerPath(folder.path()));
    // Parking is what makes this possible: a file that is deleted but still open keeps its
    // directory from being empty, and the directory could not be removed while it stayed there.
    EXPECT_FALSE(fileExist(folder / L"tree"));
    EXPECT_EQ(parkedWith(bytes), 1);
  }
  EXPECT_EQ(parkedWith(bytes), 0);
}

TEST(RemoveDir, aReadOnlyFileNeedsForce) {
  ScratchFolder folder;
  writeTree(folder / L"tree", kTree);
  // DeleteFile refuses a file with this attribute, so the removal has to clear it first, which it
  // may do only with the force flag.
  SetFileAttributesW((folder / L"tree\\sub\\c.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  const vosexception e = caught<vosexception>([&] { removeDir(folder / L"tree", false, L""); });
  EXPECT_TRUE(endsWith(e.message(), L" at Delete file '" + folder / L"tree\\sub\\c.txt'")) << narrow(e.message());
  // The refused file must still exist, since the second call below has to get past the same
  // obstacle.
  EXPECT_TRUE(fileExist(folder / L"tree\\sub\\c.txt"));
  // The same tree again with force set. It also shows that a removal that failed halfway can be
  // repeated.
  removeDir(folder / L"tree", true, L"");
  EXPECT_FALSE(fileExist(folder / L"tree"));
  putFile(folder / L"ro.txt", "x");
  SetFileAttributesW((folder / L"ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  // The force flag of removeFile has the same effect on a single file.
  removeFile(folder / L"ro.txt", true, false, 0, 0);
  EXPECT_FALSE(fileExist(folder / L"ro.txt"));
}

TEST(RenameDir, movesInOneStepWhenThePlatformCan) {
  ScratchFolder folder;
  writeTree(folder / L"from", kTree);
  renameDir(folder / L"from", folder / L"to", false);
  EXPECT_FALSE(fileExist(folder / L"from"));
  // Comparing the whole map checks names, bytes and the empty directory in one go.
  EXPECT_EQ(readTree(folder / L"to"), kTree);
}

// The platform does not move a directory onto an existing one: the entries move one by one.
TEST(RenameDir, intoAnExistingDirectoryFileByFile) {
  ScratchFolder folder;
  writeTree(folder / L"from", kTree);
  // Both trees have a directory "sub", so its contents must be merged into the existing one and
  // not refused as a conflict.
  writeTree(folder / L"to", {{L"own.txt", "own"}, {L"sub\\", ""}});
  renameDir(folder / L"from", folder / L"to", true);
  EXPECT_FALSE(fileExist(folder / L"from"));
  // The union of the two trees: "sub" is in both and appears once, and own.txt is what the
  // destination had before.
  FileTree expected = kTree;
  expected[L"own.txt"] = "own";
  EXPECT_EQ(readTree(folder / L"to"), expected);
}

// Wine's one-step move replaces even a file with the directory: the source is held open so
// that the move has to go file by file.
TEST(RenameDir, refusesAnExistingDestinationWithoutReplaceAndAFileAlways) {
  ScratchFolder folder;
  writeTree(folder / L"from", kTree);
  writeTree(folder / L"to", {{L"own.txt", "own"}});
  putFile(folder / L"file", "f");
  // A handle on the directory without delete sharing blocks moving the directory itself but not
  // its entries.
  const FileHolder holder(folder / L"from", L"rw");
  const struct {
    std::wstring destination;
    bool replace;
    std::wstring message;
  } cases[] = {
      {folder / L"to", false, L"Directory " + folder / L"to" + L" already exists"},
      {folder / L"file", true, L"File " + folder / L"file" + L" already exists"},
  };
  // The flag lets a move go into an existing directory. It does not let a directory take the place
  // of a file, so the second case is refused although replace is true.
  for (const auto& c : cases) {
    const vexception e = caught([&] { renameDir(folder / L"from", c.destination, c.replace); });
    EXPECT_EQ(e.message(), c.message);
    // The first entry is where the exception was thrown, the second is the context added on its
    // way out. The check is an ASSERT because the next line reads index 1.
    ASSERT_EQ(e.trace().size(), 2u);
    EXPECT_EQ(e.trace()[1].context, L"RenameDir('" + folder / L"from" + L"', '" + c.destination + L"')");
  }
  // A refusal must leave the source, the destination directory and the file as they were.
  EXPECT_EQ(readTree(folder / L"from"), kTree);
  EXPECT_EQ(readTree(folder / L"to"), (FileTree{{L"own.txt", "own"}}));
  EXPECT_EQ(fileBytes(folder / L"file"), "f");
}

TEST(RenameDir, aFailedFileMoveIsRolledBack) {
  ScratchFolder folder;
  writeTree(folder / L"from", kTree);
  // The one conflict lies at the deepest file, so the move has entries to undo on several levels.
  // writeTree creates the parent directories that the map leaves out.
  writeTree(folder / L"to", {{L"sub\\deep\\d.txt", "theirs"}});
  const vexception e = caught([&] { renameDir(folder / L"from", folder / L"to", true); });
  // Code 183 is ERROR_ALREADY_EXISTS. Replace merges directories, yet a file already in the
  // destination is not overwritten.
  EXPECT_TRUE(endsWith(e.message(), L"(Error code 183) at Rename file '" + folder / L"from\\sub\\deep\\d.txt' to '" +
                                        folder / L"to\\sub\\deep\\d.txt'"))
      << narrow(e.message());
  EXPECT_EQ(readTree(folder / L"from"), kTree);
  // The destination must equal its first state: entries moved in before the conflict are gone
  // again, and the file that caused it has its own bytes.
  EXPECT_EQ(readTree(folder / L"to"), (FileTree{{L"sub\\", ""}, {L"sub\\deep\\", ""}, {L"sub\\deep\\d.txt", "theirs"}}));
}

// The source itself is held open without delete sharing: the one-step move fails, every
// entry moves, and the emptied source cannot be removed. The move stands; the empty source
// stays, and the folder made in its place has its attributes.
TEST(RenameDir, aHeldSourceThatCannotBeRemovedOnceEmptiedKeepsTheMove) {
  ScratchFolder folder;
  writeTree(folder / L"from", kTree);
  const DWORD attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  SetFileAttributesW((folder / L"from").c_str(), attributes);
  {
    const FileHolder holder(folder / L"from", L"rw");
    renameDir(folder / L"from", folder / L"to", false);
  }
  EXPECT_EQ(readTree(folder / L"to"), kTree);
  EXPECT_EQ(GetFileAttributesW((folder / L"to").c_str()) & attributes, attributes);
  bool directory = false;
  EXPECT_TRUE(fileExist(folder / L"from", &directory) && directory);
  EXPECT_TRUE(readTree(folder / L"from").empty());
}

// A file moved to another volume cannot go back while its old name is still taken (it was
// deleted while another process held it with delete sharing), and a later file fails: the
// rollback keeps the moved copy, the only one left once the holder lets go.
TEST(RenameDir, theRollbackKeepsAHeldFileItCannotMoveBack) {
  ScratchFolder folder, other(L"Z:\\dev\\shm\\");
  writeTree(folder / L"from", {{L"a.txt", "only copy"}, {L"b.txt", "read-only"}});
  SetFileAttributesW((folder / L"from\\b.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  {
    const FileHolder holder(folder / L"from\\a.txt", L"rwd");
    caught([&] { renameDir(folder / L"from", other / L"to", false); });
  }
  const bool kept = fileBytes(folder / L"from\\a.txt") == "only copy" || fileBytes(other / L"to\\a.txt") == "only copy";
  EXPECT_TRUE(kept) << "the file is gone";
  SetFileAttributesW((folder / L"from\\b.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
}

// A link to a folder outside the tree is a leaf: never removed through, never moved (a move
// of a link can move what it points to), never followed.
TEST(RemoveDir, aLinkIsNeverRemovedThroughNorFollowed) {
  const FileTree outside = {{L"keep.log", "another folder's log"}, {L"deep\\", ""}, {L"deep\\old.log", "old"}};
  const struct {
    const wchar_t* operation;
    std::function<void(const std::wstring& tree, const std::wstring& scratch)> run;
  } cases[] = {
      {L"removeDir", [](const std::wstring& tree, const std::wstring&) { removeDir(tree, false, std::wstring()); }},
      {L"removeDir through the holding folder",
       [](const std::wstring& tree, const std::wstring&) { removeDir(tree, true, recyclerPath(tree)); }},
      {L"renameDir to another volume",
       [](const std::wstring& tree, const std::wstring& other) { renameDir(tree, other + L"\\moved", false); }},
  };
  for (const auto& c : cases) {
    ScratchFolder folder, other(L"Z:\\dev\\shm\\");
    writeTree(folder / L"outside", outside);
    writeTree(folder / L"tree", {{L"a.txt", "a"}});
    ASSERT_TRUE(makeFolderLink(folder / L"tree\\logs", folder / L"outside"));
    try {
      c.run(folder / L"tree", other.path());
    } catch (const vexception&) {
      // Under Wine a link cannot be removed: what matters is what it points to.
    }
    EXPECT_EQ(readTree(folder / L"outside"), outside) << narrow(c.operation);
  }
}

// A cancellation that becomes due while a directory move fails (a link is reported, then a
// file cannot move) waits until the rollback has put the moved folder back.
TEST(RenameDir, aCancellationDueAtTheRollbackWaitsForItsEnd) {
  ScratchFolder folder, other(L"Z:\\dev\\shm\\");
  writeTree(folder / L"from", {{L"a\\", ""}, {L"a\\x.txt", "x"}, {L"s\\", ""}, {L"s\\c.txt", "c"}});
  writeTree(folder / L"elsewhere", {{L"e.txt", "e"}});
  ASSERT_TRUE(makeFolderLink(folder / L"from\\s\\b_link", folder / L"elsewhere"));
  writeTree(other / L"to", {{L"s\\", ""}, {L"s\\c.txt", "theirs"}});
  // Cancels the walking thread when it reports the link.
  struct CancelAtTheLink : ILogHandler {
    DWORD thread = 0;
    void log(int, const std::wstring& text) override {
      if (GetCurrentThreadId() == thread && text.compare(0, 10, L"The link '") == 0)
        ThreadCancelation::cancelThread(thread);
    }
    void logException(int, const vexception&) override {}
  } canceller;
  ThreadCancelation::setTracking(true);
  LogManager::instance().addHandler(&canceller);
  volatile bool returned = false;
  {
    FunctionThread walker([&]() -> DWORD {
      canceller.thread = GetCurrentThreadId();
      ThreadCancelation::CancelationPoint point(ThreadCancelation::Deferred);
      try {
        renameDir(folder / L"from", other / L"to", true);
      } catch (const vexception&) {
      }
      returned = true;
      return 0;
    });
    EXPECT_TRUE(walker.ended(60000));
  }
  LogManager::instance().removeHandler(&canceller);
  ThreadCancelation::setTracking(false);
  EXPECT_TRUE(returned) << "the failure reaches the caller before the cancellation ends the thread";
  EXPECT_EQ(fileBytes(folder / L"from\\a\\x.txt"), "x");
}

TEST(RenameDir, intoItsOwnSubfolderNeitherRecursesNorRemovesTheSource) {
  ScratchFolder folder;
  writeTree(folder / L"from", kTree);
  renameDir(folder / L"from", folder / L"from\\sub\\inner", false);
  // The files and the empty directory at the top go to the new folder. "sub" stays where it is
  // because the destination lies inside it; moving it would carry the destination into itself
  // without end. The source therefore still has entries and must not be removed.
  EXPECT_EQ(readTree(folder / L"from"), (FileTree{{L"sub\\", ""},
                                                   {L"sub\\c.txt", "c"},
                                                   {L"sub\\deep\\", ""},
                                                   {L"sub\\deep\\d.txt", "d"},
                                                   {L"sub\\inner\\", ""},
                                                   {L"sub\\inner\\a.txt", "a"},
                                                   {L"sub\\inner\\b.bin", std::string("\0b", 2)},
                                                   {L"sub\\inner\\empty\\", ""}}));
}

TEST(RenameDir, acrossVolumesFileByFileWithLongPaths) {
  ScratchFolder folder;
  // Another drive, so the directory cannot be moved by a rename and its files have to be carried
  // over one by one.
  ScratchFolder other(L"Z:\\dev\\shm\\");
  FileTree tree = kTree;
  // The relative path alone has 130 + 1 + 130 + 1 + 8 = 270 characters, more than the 260 of
  // MAX_PATH, so the move must use long path forms on both sides.
  const std::wstring deep = std::wstring(130, L'x') + L"\\" + std::wstring(130, L'y') + L"\\long.txt";
  tree[deep] = "long";
  // Indexing a map inserts the missing key with an empty value, which is how this tree notes a
  // directory. Without these two entries the comparison with readTree would fail.
  tree[std::wstring(130, L'x') + L"\\"];
  tree[std::wstring(130, L'x') + L"\\" + std::wstring(130, L'y') + L"\\"];
  writeTree(folder / L"from", tree);
  renameDir(folder / L"from", other / L"to", false);
  EXPECT_FALSE(fileExist(folder / L"from"));
  EXPECT_EQ(readTree(other / L"to"), tree);
}

}  // namespace
