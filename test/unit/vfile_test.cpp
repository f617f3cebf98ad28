// The open-file object and the single-file functions against real files of a scratch folder.
#include <windows.h>
#include <gtest/gtest.h>

#include <string>

#include "fs/VFile.h"
#include "runtime/vexception.h"
#include "support/Failures.h"
#include "support/FileTree.h"
#include "support/Scratch.h"

namespace {

// Exercises VFile and the path functions on real files, with a ScratchFolder for each test that
// needs files on disk. Besides results, the tests pin down the error contract: which exception
// type is raised, how its message ends, and which function stands first in its trace. The message
// must name the operation and the path, so changing either text breaks these tests. Sharing modes,
// a pipe and a helper thread produce the failures that plain files would not give on demand.
TEST(FileExist, existenceAndKind) {
  ScratchFolder folder;
  putFile(folder / L"file.txt", "x");
  // A missing path counts as `notDirectory` but not as `isDirectory`, so the two flags are not
  // simply opposites of existence. A trailing backslash must not change the answer for a folder.
  const struct {
    std::wstring path;
    bool exists, isDirectory, notDirectory;
  } cases[] = {
      {folder / L"missing.txt", false, false, true},
      {folder / L"missing\\below.txt", false, false, true},
      {folder.path(), true, true, false},
      {folder.path() + L"\\", true, true, false},
      {folder / L"file.txt", true, false, true},
      {L"", false, false, true},
  };
  for (const auto& c : cases) {
    // Both flags are reset for each case, so a value left by the previous path cannot pass for an
    // answer.
    bool isDirectory = false, notDirectory = false;
    EXPECT_EQ(pathExists(c.path, &notDirectory), c.exists) << c.path.size();
    EXPECT_EQ(notDirectory, c.notDirectory);
    // The empty path is put to pathExists alone; the other two queries are not held to an answer
    // for it here.
    if (c.path.empty()) continue;
    EXPECT_EQ(fileExist(c.path, &isDirectory), c.exists);
    EXPECT_EQ(isDirectory, c.isDirectory);
    EXPECT_EQ(RunTime::fileExists(c.path), c.exists);
  }
}

TEST(FileExist, otherFailuresRaiseWhileTheRunTimeQueryReportsMissing) {
  ScratchFolder folder;
  // The characters < and | are not allowed in a file name, so the system answers with an
  // invalid-name error instead of not found. fileExist must raise on that, while the RunTime query
  // just returns its failure value.
  const std::wstring invalid = folder / L"a<b|c";
  EXPECT_EQ(RunTime::fileAttributes(L"", invalid), INVALID_FILE_ATTRIBUTES);
  const vosexception e = caught<vosexception>([&] { fileExist(invalid); });
  EXPECT_EQ(e.errorCode(), DWORD(ERROR_INVALID_NAME));
  EXPECT_TRUE(endsWith(e.message(), L" at retrieves attributes for file or directory " + invalid));
  EXPECT_EQ(e.trace().at(0).function, "fileExist");
}

TEST(RunTimeFile, attributesThroughBaseAndRelative) {
  ScratchFolder folder;
  putFile(folder / L"f", "x");
  EXPECT_NE(RunTime::fileAttributes(folder.path(), L"") & FILE_ATTRIBUTE_DIRECTORY, 0u);
  // The folder `sub` is never created; the path works because Windows resolves `..` in the text
  // before looking at the disk. Comparing with 0 also rules out a failed query, whose value has
  // all bits set.
  EXPECT_EQ(RunTime::fileAttributes(folder.path(), L"sub\\..\\f") & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_TRUE(RunTime::fileExists(folder.path(), L".\\f"));
  EXPECT_FALSE(RunTime::fileExists(folder.path(), L"g"));
}

TEST(VFile, writeSeekReadAndReadToEnd) {
  ScratchFolder folder;
  // The content is 3004 bytes long. Seeking back 4 from the end gives 3000; reading 2 gives "ta"
  // and leaves the position at 3002, so the request for 8 finds only 2, and the next one 0.
  const std::string content = std::string(3000, 'a') + "tail";
  VFile file;
  file.open(folder / L"data.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(file.write(content.data(), DWORD(content.size()), true), content.size());
  LONG high = 0;
  EXPECT_EQ(file.seek(0, &high, FILE_END), content.size());
  EXPECT_EQ(file.seek(-4, nullptr, FILE_CURRENT), 3000u);
  char buffer[8] = {};
  EXPECT_EQ(file.read(buffer, 2), 2u);
  EXPECT_EQ(std::string(buffer, 2), "ta");
  EXPECT_EQ(file.read(buffer, sizeof buffer), 2u) << "a read across the end gives what is there";
  EXPECT_EQ(file.read(buffer, sizeof buffer), 0u);
  // The earlier reads left the position at the end, so it is moved back before the whole content
  // is expected.
  file.seek(0, nullptr, FILE_BEGIN);
  EXPECT_EQ(file.readToEnd(), content);
}

TEST(VFile, failedOpenKeepsThePreviousFile) {
  ScratchFolder folder;
  putFile(folder / L"first.txt", "first");
  VFile file;
  file.open(folder / L"first.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
  const std::wstring missing = folder / L"missing.txt";
  // The second open fails on the same object. The name and the handle must both still belong to
  // the first file, which the last two checks prove by reading it.
  const VFileNotFoundException e = caught<VFileNotFoundException>(
      [&] { file.open(missing, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0); });
  EXPECT_TRUE(endsWith(e.message(), L"(Error code 2) at Open file '" + missing + L"'"));
  EXPECT_EQ(e.trace().at(0).function, "VFile::open");
  EXPECT_EQ(file.name(), folder / L"first.txt");
  EXPECT_EQ(file.readToEnd(), "first");
}

TEST(VFile, accessFailuresNameTheFile) {
  ScratchFolder folder;
  const std::wstring path = folder / L"f.txt";
  putFile(path, "abc");
  VFile reading, writing;
  // Each open must share the access the other one asks for; without both flags the second open
  // would fail with a sharing violation before any read or write is tried.
  reading.open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0);
  writing.open(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0);
  char byte = 'x';
  EXPECT_TRUE(endsWith(caught<VAccessDeniedException>([&] { reading.write(&byte, 1, false); }).message(),
                       L" at Write to file '" + path + L"'"));
  EXPECT_TRUE(endsWith(caught<VAccessDeniedException>([&] { writing.read(&byte, 1); }).message(),
                       L" at Read from file '" + path + L"'"));
  // A position before the start of the file is refused by the system, and the message must still
  // carry the path.
  const vosexception e = caught<vosexception>([&] { reading.seek(-1, nullptr, FILE_BEGIN); });
  EXPECT_EQ(e.errorCode(), DWORD(ERROR_NEGATIVE_SEEK));
  EXPECT_TRUE(endsWith(e.message(), L" at Unable seek in file '" + path + L"'"));
}

TEST(VFile, seekToAPositionWhoseLowHalfIsAllOnesIsNotAnError) {
  ScratchFolder folder;
  VFile file;
  file.open(folder / L"sparse.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW, 0);
  LONG high = 0;
  // The low half 0xFFFFFFFF is also the value SetFilePointer returns on failure, so only the last
  // error can tell the two apart. With `high` at 0 the target is 4294967295; passing `high` as
  // null would turn the same distance into -1. Nothing is written, so the file does not grow.
  EXPECT_EQ(file.seek(LONG(0xFFFFFFFF), &high, FILE_BEGIN), 0xFFFFFFFFu);
  EXPECT_EQ(high, 0);
}

// A byte pipe whose client end does not wait: a write larger than the pipe's buffer is cut short.
TEST(VFile, shortWriteRaisesOnlyWhenEverythingIsRequired) {
  // A fresh GUID keeps the pipe name from clashing with another run on the same machine.
  const std::wstring name = L"\\\\.\\pipe\\tevra-test-" + RunTime::newGuidString(true);
  const HANDLE server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 64, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  VFile client;
  client.open(name, GENERIC_WRITE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, 0, OPEN_EXISTING, 0);
  // The server never reads, so a waiting client would block for good once the pipe is full.
  // Without waiting, the 1048576-byte write returns early with a smaller count.
  DWORD mode = PIPE_NOWAIT;
  ASSERT_TRUE(SetNamedPipeHandleState(client.handle(), &mode, nullptr, nullptr));
  const std::string big(1 << 20, 'b');
  const DWORD written = client.write(big.data(), DWORD(big.size()), false);
  EXPECT_LT(written, big.size());
  // Handlers are tried in order, so the one for system errors has to stand before the general one
  // for the check to mean anything.
  try {
    client.write(big.data(), DWORD(big.size()), true);
    FAIL() << "no exception";
  } catch (const vosexception&) {
    FAIL() << "a short write carries no error code";
  } catch (const vexception& e) {
    EXPECT_EQ(e.message(), L"Unable to write 1048576 bytes into file '" + name + L"'");
    EXPECT_EQ(e.trace().at(0).function, "VFile::write");
  }
  CloseHandle(server);
}

TEST(RenameFile, renamesAndRefusesAnExistingDestination) {
  ScratchFolder folder;
  const std::wstring a = folder / L"a.txt", b = folder / L"b.txt", c = folder / L"c.txt";
  putFile(a, "a");
  putFile(c, "c");
  // An attempt count of 0 must leave the file alone and raise nothing.
  renameFile(a, b, 0);
  EXPECT_TRUE(fileExist(a)) << "no attempts, nothing done";
  renameFile(a, b, 1);
  EXPECT_FALSE(fileExist(a));
  EXPECT_TRUE(fileExist(b));
  const VAlreadyExistsException e = caught<VAlreadyExistsException>([&] { renameFile(b, c, 100); });
  EXPECT_TRUE(endsWith(e.message(), L"(Error code 183) at Rename file '" + b + L"' to '" + c + L"'"));
  EXPECT_EQ(e.trace().at(0).function, "renameFile");
}

// Takes over the handle passed in: the thread closes it after 250 ms, so its creator must not
// close it as well.
DWORD WINAPI closeLater(void* handle) {
  Sleep(250);
  CloseHandle(static_cast<HANDLE>(handle));
  return 0;
}

TEST(RenameFile, retriesWhileTheSourceIsHeld) {
  ScratchFolder folder;
  const std::wstring a = folder / L"a.txt", b = folder / L"b.txt";
  putFile(a, "a");
  // The handle is opened without delete sharing, which is what makes a rename of the file fail
  // with error 32 until it is closed.
  const HANDLE held = CreateFileW(a.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);

  // Here the handle stays open throughout, so both attempts fail and the last error has to come
  // out.
  const VSharingViolationException e = caught<VSharingViolationException>([&] { renameFile(a, b, 2); });
  EXPECT_TRUE(endsWith(e.message(), L"(Error code 32) at Rename file '" + a + L"' to '" + b + L"'"));

  const HANDLE closer = CreateThread(nullptr, 0, closeLater, held, 0, nullptr);
  // The 30 attempts together must outlast the 250 ms until the other thread lets go; shortening
  // the pause between attempts in renameFile can break this test.
  renameFile(a, b, 30);
  WaitForSingleObject(closer, INFINITE);
  CloseHandle(closer);
  EXPECT_TRUE(fileExist(b));
}

}  // namespace
