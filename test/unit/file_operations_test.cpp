// Directory searches and creation, attributes, copies, moves, security and privileges, and
// the RunTime file functions, against real files of a scratch folder.
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "fs/FileSecurity.h"
#include "fs/RunTimeFile.h"
#include "fs/VDirectory.h"
#include "fs/VFile.h"
#include "fs/VFileFinder.h"
#include "runtime/RunTimeError.h"
#include "runtime/vexception.h"
#include "support/Failures.h"
#include "support/FileTree.h"
#include "support/Scratch.h"

namespace {

// A folder name that makes every path below it longer than MAX_PATH.
std::wstring longName() { return std::wstring(120, L'n'); }

// The search skips nothing: "." and ".." are reported like other entries and the caller filters
// them with isDot().
TEST(VFileFinder, listsEntriesWithWhatTheListingKnows) {
  ScratchFolder folder;
  putFile(folder / L"a.txt", "a");
  putFile(folder / L"b.txt", "bb");
  CreateDirectoryW((folder / L"sub").c_str(), nullptr);
  VFileFinder finder;
  std::set<std::wstring> files, directories;
  int dots = 0;
  // On Windows "*.*" also matches names without a dot, which is why "sub" is found.
  for (bool more = finder.first(folder / L"*.*"); more; more = finder.next()) {
    if (finder.isDot())
      ++dots;
    else
      (finder.isDirectory() ? directories : files).insert(finder.name());
  }
  EXPECT_EQ(dots, 2);
  EXPECT_EQ(files, (std::set<std::wstring>{L"a.txt", L"b.txt"}));
  EXPECT_EQ(directories, std::set<std::wstring>{L"sub"});
  EXPECT_FALSE(finder.next()) << "the end stays the end";
  EXPECT_TRUE(finder.isDot()) << "no entry after the end";
  // A missing folder and a pattern without a match both give a plain false. Only other errors
  // throw, such as the invalid name further down, so callers cannot tell the two quiet cases
  // apart.
  EXPECT_FALSE(finder.first(folder / L"missing\\*.*"));
  EXPECT_FALSE(finder.first(folder / L"*.none"));
  EXPECT_FALSE(finder.next()) << "no search is open";
  // The characters <, | and > are not allowed in a file name, which makes the search fail with an
  // error other than "not found".
  const std::wstring invalid = folder / L"a<|>\\*.*";
  const vosexception e = caught<vosexception>([&] { finder.first(invalid); });
  EXPECT_TRUE(endsWith(e.message(), L" at FindFirstFile(" + invalid + L")")) << narrow(e.message());
  EXPECT_EQ(e.trace().at(0).function, "VFileFinder::first");
}

TEST(VDirectory, createsMissingParentsAndLeavesWhatExists) {
  ScratchFolder folder;
  // Two missing parents have to be created first, and the whole path is longer than MAX_PATH.
  const std::wstring deep = folder / (longName() + L"\\" + longName() + L"\\c");
  // A trailing separator must not count as one more, nameless level.
  VDirectory::createDirectory(deep + L"\\", nullptr);
  bool isDirectory = false;
  EXPECT_TRUE(fileExist(deep, &isDirectory));
  EXPECT_TRUE(isDirectory);
  VDirectory::createDirectory(deep, nullptr);
  putFile(folder / L"file", "x");
  // An existing file of that name does not throw either, so a return without an exception does not
  // prove that the path is a directory.
  VDirectory::createDirectory(folder / L"file", nullptr);
  EXPECT_EQ(fileBytes(folder / L"file"), "x") << "an existing file is left alone";

  // Here a file stands where the parent should be. The parent step passes because the name exists,
  // and the error comes from creating the last level.
  const vosexception e = caught<vosexception>([&] { VDirectory::createDirectory(folder / L"file\\below", nullptr); });
  EXPECT_TRUE(endsWith(e.message(), L" at CreateDirectory(" + folder / L"file\\below" + L")")) << narrow(e.message());
  EXPECT_EQ(e.trace().at(0).function, "makeDir");
  // An empty name and one made of separators alone leave nothing to create, and they are refused
  // with an exception type of their own instead of a system error.
  for (const std::wstring& wrong : {std::wstring(), std::wstring(L"\\\\/")}) {
    try {
      VDirectory::createDirectory(wrong, nullptr);
      ADD_FAILURE() << "no exception";
    } catch (const ArgumentException& a) {
      EXPECT_EQ(a.message(), L"Unable to create directory with wrong name");
    }
  }
}

TEST(VDirectory, currentIsThePlatformsAnswer) {
  wchar_t expected[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, expected);
  EXPECT_EQ(VDirectory::current(), expected);
}

TEST(FileAttributes, clearsTheReadOnlyBitAndNamesTheFileOnFailure) {
  ScratchFolder folder;
  const std::wstring file = folder / L"ro.txt";
  putFile(file, "x");
  SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(getFileAttributes(file) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN),
            DWORD(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  // Despite its name the function clears the given bits and keeps the rest: read-only and hidden
  // are 1 and 2, together 3, and clearing 1 leaves 2, the hidden bit.
  setFileAttributes(file, FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(getFileAttributes(file) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN), DWORD(FILE_ATTRIBUTE_HIDDEN));
  const std::wstring missing = folder / L"missing.txt";
  EXPECT_TRUE(endsWith(caught<VFileNotFoundException>([&] { getFileAttributes(missing); }).message(),
                       L" at GetFileAttributes(" + missing + L")"));
  // The trace names getFileAttributes because the current bits are read before the reduced set is
  // written; on a missing file the read already fails.
  const VFileNotFoundException e = caught<VFileNotFoundException>([&] { setFileAttributes(missing, 1); });
  EXPECT_EQ(e.trace().at(0).function, "getFileAttributes");
}

TEST(FileCopy, overwritesOrRefusesAndNamesBothPaths) {
  ScratchFolder folder;
  const std::wstring source = folder / L"s.bin", target = folder / L"t.bin";
  // The explicit length is needed because the content starts with a zero byte, at which a plain C
  // string would end.
  const std::string bytes("\0\r\n\xff tail", 8);
  putFile(source, bytes);
  putFile(target, "older and longer content");
  copyFile(source, target, false);
  EXPECT_EQ(fileBytes(target), bytes);
  // The last argument forbids overwriting: true gives code 80 for an existing target, while the
  // false above replaced it.
  const VFileExistsException exists = caught<VFileExistsException>([&] { copyFile(source, target, true); });
  EXPECT_TRUE(endsWith(exists.message(), L"(Error code 80) at copy file " + source + L" to " + target));
  const std::wstring missing = folder / L"missing.bin";
  const VFileNotFoundException e = caught<VFileNotFoundException>([&] { copyFile(missing, target, false); });
  EXPECT_TRUE(endsWith(e.message(), L"(Error code 2) at copy file " + missing + L" to " + target));
  EXPECT_EQ(e.trace().at(0).function, "copyFile");
  EXPECT_EQ(fileBytes(target), bytes) << "a failed copy leaves the destination";
  const std::wstring deep = folder / (longName() + L"\\" + longName() + L".bin");
  // copyFile does not create folders, so the parent must exist first. Its name and the file's, 120
  // characters each, push the target past MAX_PATH.
  VDirectory::createDirectory(folder / longName(), nullptr);
  copyFile(source, deep, true);
  EXPECT_EQ(fileBytes(deep), bytes);
}

TEST(FileMove, replacesOnlyWhenAskedAndRenameCrossesVolumes) {
  ScratchFolder folder;
  const std::wstring a = folder / L"a", b = folder / L"b";
  putFile(a, "a");
  putFile(b, "b");
  // Without the replace flag an existing target is an error, code 183, and both files stay as they
  // are.
  const VAlreadyExistsException e = caught<VAlreadyExistsException>([&] { VFile::moveEx(a, b, 0); });
  EXPECT_TRUE(endsWith(e.message(), L"(Error code 183) at Move file '" + a + L"' to '" + b + L"'"));
  EXPECT_EQ(e.trace().at(0).function, "VFile::moveEx");
  VFile::moveEx(a, b, MOVEFILE_REPLACE_EXISTING);
  EXPECT_EQ(fileBytes(b), "a");
  EXPECT_FALSE(fileExist(a));

  // Another file system of the machine, seen as a volume of its own.
  const std::wstring other = L"Z:\\dev\\shm\\tevra-" + RunTime::newGuidString(true);
  // A plain rename cannot cross volumes, so the content has to be copied and the source deleted.
  // The way back checks this and also removes the file that lies outside the scratch folder.
  renameFile(b, other, 1);
  EXPECT_EQ(fileBytes(other), "a");
  renameFile(other, b, 1);
  EXPECT_FALSE(fileExist(other));
  EXPECT_EQ(fileBytes(b), "a");
}

TEST(FileSecurity, readsAndWritesADaclAndNamesTheFile) {
  ScratchFolder folder;
  const std::wstring a = folder / L"a", b = folder / L"b";
  putFile(a, "a");
  putFile(b, "b");
  // The list is not a separate allocation: it points into the descriptor and is valid only until
  // that is freed.
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  getFileSecurityInfo(a, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &descriptor);
  ASSERT_NE(descriptor, nullptr);
  // Has to come before LocalFree, since it reads the descriptor. The caller owns that memory after
  // a successful query.
  setFileAccess(b, DACL_SECURITY_INFORMATION, descriptor);
  LocalFree(descriptor);
  const std::wstring missing = folder / L"missing";
  const VFileNotFoundException e = caught<VFileNotFoundException>(
      [&] { getFileSecurityInfo(missing, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &descriptor); });
  EXPECT_TRUE(endsWith(e.message(), L" at GetNamedSecurityInfo(" + missing + L")")) << narrow(e.message());
  // An initialised but empty descriptor is enough, because the call must fail on the missing path.
  SECURITY_DESCRIPTOR empty;
  InitializeSecurityDescriptor(&empty, SECURITY_DESCRIPTOR_REVISION);
  EXPECT_TRUE(endsWith(caught<vosexception>([&] { setFileAccess(missing, DACL_SECURITY_INFORMATION, &empty); }).message(),
                       L" at SetFileSecurity(" + missing + L")"));
}

TEST(SetPrivilege, switchesAHeldPrivilegeAndRefusesOthers) {
  // Needs a process whose token holds the backup privilege, even if disabled. Switching it off
  // again keeps the change from reaching later tests.
  setPrivilege(L"SeBackupPrivilege", true);
  setPrivilege(L"SeBackupPrivilege", false);
  // Two different refusals: a real privilege the token lacks, and a name the system does not know.
  // For the first, AdjustTokenPrivileges itself reports success and only the last error tells that
  // nothing was assigned, so that code must be checked as well.
  const struct {
    const wchar_t* name;
    DWORD code;
    const wchar_t* text;
  } cases[] = {
      {L"SeCreateTokenPrivilege", ERROR_NOT_ALL_ASSIGNED, L" at AdjustTokenPrivileges"},
      {L"SeNoSuchPrivilege", ERROR_NO_SUCH_PRIVILEGE, L" at LookupPrivilegeValue"},
  };
  for (const auto& c : cases) {
    const vosexception e = caught<vosexception>([&] { setPrivilege(c.name, true); });
    EXPECT_EQ(e.errorCode(), c.code) << narrow(c.name);
    EXPECT_TRUE(endsWith(e.message(), c.text)) << narrow(e.message());
    EXPECT_EQ(e.trace().at(0).function, "setPrivilege");
  }
}

TEST(RunTimeFile, createReadAndWriteThroughBaseAndRelative) {
  ScratchFolder folder;
  VHandle file;
  RunTime::openForWrite(file, folder / L"w.txt");
  DWORD done = 0;
  ASSERT_TRUE(WriteFile(file.get(), "hello", 5, &done, nullptr));
  // Reuses the handle that is still open for writing. Sharing allows readers only, so the open
  // would fail if the old handle were not closed first. The folder "sub" does not exist; Windows
  // resolves "sub\.." by text before it looks at the disk.
  RunTime::createFile(file, folder.path(), L"sub\\..\\w.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0);
  char buffer[8] = {};
  ASSERT_TRUE(ReadFile(file.get(), buffer, sizeof buffer, &done, nullptr));
  EXPECT_EQ(std::string(buffer, done), "hello") << "the writer's handle was closed first";
  RunTime::openForRead(file, folder / L"w.txt");
  const std::string text = failureText([&] { RunTime::openForRead(file, folder / L"missing.txt"); });
  EXPECT_EQ(text.find("Unable to create file '" + narrow(folder / L"missing.txt") + "': (2) "), 0u) << text;
  EXPECT_FALSE(file.valid()) << "the previous handle is closed before the open";

  WIN32_FIND_DATAW data;
  // The last argument chooses what a failed search does: true throws, false returns an invalid
  // handle, as the two calls on the missing folder below show.
  const RunTime::FindHandle search = RunTime::findFirstFile(folder.path(), L"*.txt", data, true);
  EXPECT_TRUE(search.valid());
  EXPECT_STREQ(data.cFileName, L"w.txt");
  EXPECT_FALSE(RunTime::findFirstFile(folder.path(), L"missing\\*", data, false).valid());
  const std::string missing = failureText([&] { RunTime::findFirstFile(folder.path(), L"missing\\*", data, true); });
  EXPECT_EQ(missing.find("Unable to read directory (" + narrow(folder / L"missing\\*") + "): (3) "), 0u) << missing;
}

// The result tells whether a line feed ended the line, not whether text was read: "cd" at the end
// of the file arrives together with false. A caller that stops at false must still use the line.
TEST(RunTimeFile, readLineKeepsTheCarriageReturnAndStopsAfterTheLineFeed) {
  ScratchFolder folder;
  const std::string longLine(10000, 'x');
  const struct {
    std::string content;
    std::vector<std::pair<std::string, bool>> calls;  // the line after each call and its result
  } cases[] = {
      {"ab\r\ncd", {{"ab\r", true}, {"cd", false}}},
      {"\n\nz\n", {{"", true}, {"", true}, {"z", true}, {"", false}}},
      {longLine + "\nrest", {{longLine, true}, {"rest", false}}},
      {"", {{"", false}}},
  };
  for (const auto& c : cases) {
    putFile(folder / L"lines.txt", c.content);
    VHandle file;
    RunTime::openForRead(file, folder / L"lines.txt");
    for (const auto& call : c.calls) {
      // A fresh string for each call, because readLine appends to what it is given.
      std::string line;
      EXPECT_EQ(RunTime::readLine(file.get(), line), call.second) << call.first;
      EXPECT_EQ(line, call.first);
    }
  }
  putFile(folder / L"lines.txt", "ab\r\ncd");
  VHandle file;
  RunTime::openForRead(file, folder / L"lines.txt");
  std::string line = "kept:";
  ASSERT_TRUE(RunTime::readLine(file.get(), line));
  // "ab\r\n" is 4 bytes long, so the handle must stand at 4 even if more was read ahead; otherwise
  // the next call, which gets nothing but the handle, would miss "cd".
  EXPECT_EQ(SetFilePointer(file.get(), 0, nullptr, FILE_CURRENT), 4u) << "the position is at the next line";
  EXPECT_FALSE(RunTime::readLine(file.get(), line));
  EXPECT_EQ(line, "kept:ab\rcd") << "lines are appended";
}

}  // namespace
