// The search for processes that hold files open, against real handles of a child process,
// and the holder texts of the file functions that fail on a sharing violation.
#include <windows.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "fs/OpenFileHolders.h"
#include "fs/VFile.h"
#include "runtime/LogManager.h"
#include "runtime/vexception.h"
#include "support/Failures.h"
#include "support/FileHolder.h"
#include "support/Scratch.h"

namespace {

// Has child processes hold scratch files open, asks which processes hold a given path, and
// compares the answer with each child's own description. Files are written through this function,
// whose VFile is local, before a FileHolder opens them; the hold lasts as long as that FileHolder
// object. Further tests cover the lookups of a handle's path and a process's image. The last one
// expects the same holder descriptions in the errors of rename, move and copy.
void writeFile(const std::wstring& path, const std::string& bytes) {
  VFile file;
  file.open(path, GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  file.write(bytes.data(), DWORD(bytes.size()), true);
}

std::wstring upper(std::wstring text) {
  for (wchar_t& c : text) c = wchar_t(towupper(c));
  return text;
}

std::wstring slashed(std::wstring text) {
  for (wchar_t& c : text)
    if (c == L'\\') c = L'/';
  return text;
}

using Holders = std::set<std::wstring>;

// Records the warnings logged meanwhile.
class Warnings : public ILogHandler {
 public:
  Warnings() { LogManager::instance().addHandler(this); }
  ~Warnings() override { LogManager::instance().removeHandler(this); }
  void log(int level, const std::wstring& text) override {
    if (level == LogWarning) lines.push_back(text);
  }
  void logException(int, const vexception&) override {}
  bool any(const std::wstring& start) const {
    for (const std::wstring& line : lines)
      if (line.compare(0, start.size(), start) == 0) return true;
    return false;
  }
  std::vector<std::wstring> lines;
};

// The extended snapshot as Windows gives it: a count, a reserved word, and entries of object,
// process id, handle value, access, back-trace index, type index, attributes and a reserved word.
std::vector<BYTE> extendedSnapshot(const std::vector<std::pair<ULONG_PTR, ULONG_PTR>>& entries) {
  std::vector<ULONG_PTR> words{entries.size(), 0};
  for (const auto& entry : entries) {
    const ULONG_PTR row[7] = {0x81234560, entry.first, entry.second, 0x0012019F, 0x00070001, 0, 0};
    words.insert(words.end(), row, row + 7);
  }
  const BYTE* bytes = reinterpret_cast<const BYTE*>(words.data());
  return std::vector<BYTE>(bytes, bytes + words.size() * sizeof(ULONG_PTR));
}

TEST(OpenFileHolders, theSnapshotKeepsFullProcessIdsAndHandleValues) {
  const struct {
    std::vector<std::pair<ULONG_PTR, ULONG_PTR>> entries;
    DWORD self;
    std::map<DWORD, std::vector<ULONG_PTR>> grouped;
  } cases[] = {
      {{{70000, 0x4}, {5, 0x8}, {70000, 0x10008}}, 1, {{5, {0x8}}, {70000, {0x4, 0x10008}}}},
      {{{131076, 0x4}, {4, 0x4}}, 4, {{131076, {0x4}}}},
      {{}, 4, {}},
  };
  for (const auto& c : cases) {
    const std::vector<BYTE> snapshot = extendedSnapshot(c.entries);
    EXPECT_EQ(RunTime::handlesByProcess(snapshot.data(), c.self), c.grouped);
  }
}

// A program that reads and writes its file holds it with access 0x0012019F.
TEST(OpenFileHolders, aHolderThatReadsAndWritesIsFound) {
  ScratchFolder folder;
  const std::wstring file = folder / L"held.txt";
  writeFile(file, "x");
  const FileHolder holder({file}, L"rw", true);
  EXPECT_EQ(RunTime::getProccessesByOpenedFile(file), Holders{holder.description()});
}

TEST(OpenFileHolders, aHolderSearchPastItsBoundsReportsWhatItFoundSoFar) {
  ScratchFolder folder;
  const std::wstring file = folder / L"held.txt";
  writeFile(file, "x");
  const FileHolder holder(file, L"r");
  const struct {
    RunTime::HolderSearchLimits limits;
    bool found;
    const wchar_t* warning;
  } cases[] = {
      {{0, size_t(64) << 20}, false, L"The search for processes holding files stopped after 0 ms"},
      {{10000, 16}, false, L"The handle snapshot needs more than 16 bytes: no holder is searched"},
      {{}, true, nullptr},
  };
  for (const auto& c : cases) {
    const Warnings warnings;
    EXPECT_EQ(RunTime::getProccessesByOpenedFiles({file}, c.limits).size(), c.found ? 1u : 0u);
    if (c.warning) EXPECT_TRUE(warnings.any(c.warning)) << narrow(c.warning);
  }
}

TEST(OpenFileHolders, findsTheHolderOfAFileInAnyFormOfItsPath) {
  ScratchFolder folder;
  const std::wstring file = folder / L"held.txt";
  writeFile(file, "x");
  const FileHolder holder(file, L"r");
  const Holders expected{holder.description()};
  // Four spellings of one file: as created, in upper case, with forward slashes, and with the
  // long-path prefix. Each must lead to the same single holder.
  for (const std::wstring& asked : {file, upper(file), slashed(file), L"\\\\?\\" + file})
    EXPECT_EQ(RunTime::getProccessesByOpenedFile(asked), expected) << asked;
  // other.txt was never created; a missing path in the list must not spoil the search for the
  // rest.
  EXPECT_EQ(RunTime::getProccessesByOpenedFiles({folder / L"other.txt", file}), expected);
}

// Another process's command line may carry its password: a holder is named by its program.
TEST(OpenFileHolders, describesAHolderByItsProgramNotItsCommandLine) {
  ScratchFolder folder;
  for (const wchar_t* name : {L"held -password=s3cret.txt", L"held --db-pwd s3cret"}) {
    const std::wstring file = folder / name;
    writeFile(file, "x");
    const FileHolder holder(file, L"r");
    const Holders found = RunTime::getProccessesByOpenedFile(file);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NE(found.begin()->find(L"file-holder.exe'"), std::wstring::npos) << cstr(*found.begin(), CP_ACP);
    EXPECT_EQ(found.begin()->find(L"s3cret"), std::wstring::npos) << cstr(*found.begin(), CP_ACP);
  }
}

TEST(OpenFileHolders, aFolderMatchesHandlesBelowItButAFileNotItsParent) {
  ScratchFolder folder;
  CreateDirectoryW((folder / L"sub").c_str(), nullptr);
  const std::wstring deep = folder / L"sub\\deep.txt";
  writeFile(deep, "x");
  writeFile(folder / L"loose.txt", "x");
  {
    const FileHolder holder(deep, L"rwd");
    // The handle on sub\deep.txt counts for both folders above it, but not for loose.txt beside
    // them.
    EXPECT_EQ(RunTime::getProccessesByOpenedFile(folder.path()), Holders{holder.description()});
    EXPECT_EQ(RunTime::getProccessesByOpenedFile(folder / L"sub"), Holders{holder.description()});
    EXPECT_TRUE(RunTime::getProccessesByOpenedFile(folder / L"loose.txt").empty());
  }
  // The first holder ended with the block above, so the handle on the folder is now the only one.
  const FileHolder folderHolder(folder / L"sub", L"rwd");
  EXPECT_EQ(RunTime::getProccessesByOpenedFile(folder / L"sub"), Holders{folderHolder.description()});
  EXPECT_TRUE(RunTime::getProccessesByOpenedFile(deep).empty()) << "a handle on the parent does not hold the file";
}

TEST(OpenFileHolders, oneEntryPerProcessAndOnePerHolder) {
  ScratchFolder folder;
  const std::wstring a = folder / L"a.txt", b = folder / L"b.txt";
  writeFile(a, "a");
  writeFile(b, "b");
  // The first child opens a.txt twice and b.txt once, the second child only b.txt. Asking for the
  // folder meets four handles but must give two entries, one for each process.
  const FileHolder both({a, b, a}, L"r");
  const FileHolder second(b, L"r");
  EXPECT_EQ(RunTime::getProccessesByOpenedFile(a), Holders{both.description()});
  EXPECT_EQ(RunTime::getProccessesByOpenedFile(folder.path()), (Holders{both.description(), second.description()}));
}

TEST(OpenFileHolders, neverReportsThisProcess) {
  ScratchFolder folder;
  const std::wstring file = folder / L"mine.txt";
  writeFile(file, "x");
  // Stays open through all three searches. Read sharing lets the child open the file beside it.
  const HANDLE mine = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(mine, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(RunTime::getProccessesByOpenedFile(file).empty());
  {
    const FileHolder holder(file, L"r");
    EXPECT_EQ(RunTime::getProccessesByOpenedFile(file), Holders{holder.description()});
  }
  EXPECT_TRUE(RunTime::getProccessesByOpenedFile(file).empty()) << "the child's handle went with it";
  CloseHandle(mine);
}

// A 64-bit process (the prefix's own cmd.exe) given a handle on the file: its command line
// is not read across the bitness, so it is described by its image path.
TEST(OpenFileHolders, aProcessOfTheOtherBitnessIsDescribedByItsImagePath) {
  ScratchFolder folder;
  const std::wstring file = folder / L"shared.txt";
  writeFile(file, "x");
  wchar_t windows[MAX_PATH];
  GetWindowsDirectoryW(windows, MAX_PATH);
  // A 32-bit process reaches the 64-bit system folder through sysnative; the name system32 would
  // be redirected to the 32-bit programs. CreateProcessW may write into the command line, so it is
  // passed as a modifiable buffer.
  std::wstring line = L"\"" + std::wstring(windows) + L"\\sysnative\\cmd.exe\" /c exit";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  // Started suspended, so that cmd.exe does not reach its "exit" and is still there when the
  // search runs.
  ASSERT_TRUE(CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr,
                             nullptr, &startup, &started));
  // Starts as TRUE so that a failed query cannot pass for a 64-bit process in the check below.
  BOOL wow64 = TRUE;
  IsWow64Process(started.hProcess, &wow64);
  const HANDLE mine = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  HANDLE given = nullptr;
  // The suspended child cannot open the file itself, so it is given a copy of this process's
  // handle. Once the local handle is closed, the child is the only holder.
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), mine, started.hProcess, &given, 0, FALSE, DUPLICATE_SAME_ACCESS));
  CloseHandle(mine);

  const Holders found = RunTime::getProccessesByOpenedFile(file);
  EXPECT_FALSE(wow64) << "sysnative gives the 64-bit program";
  EXPECT_EQ(found, Holders{formatString(L"PID(%d) '%s'", int(started.dwProcessId),
                                         RunTime::processImageName(started.hProcess))});
  EXPECT_NE(RunTime::processImageName(started.hProcess).find(L"cmd.exe"), std::wstring::npos);
  TerminateProcess(started.hProcess, 0);
  // Termination is not immediate. The wait makes sure the child's handle on the file is gone
  // before the folder is cleaned up.
  WaitForSingleObject(started.hProcess, INFINITE);
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
}

// Registers itself for exactly its own lifetime, so a test that leaves early through a failed
// ASSERT does not leave a dangling handler in the manager.
class CapturedWarnings : public ILogHandler {
 public:
  CapturedWarnings() { LogManager::instance().addHandler(this); }
  ~CapturedWarnings() override { LogManager::instance().removeHandler(this); }
  void log(int level, const std::wstring& text) override {
    if (level == LogWarning) lines.push_back(text);
  }
  std::vector<std::wstring> lines;
};

TEST(OpenFileHolders, pathOfAHandleOrEmptyWithAWarning) {
  ScratchFolder folder;
  const std::wstring file = folder / L"f.txt";
  writeFile(file, "x");
  VFile opened;
  opened.open(file, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
  // Compared in upper case, since the system may return the path with other letter case than it
  // was asked with.
  EXPECT_EQ(upper(RunTime::GetFilePathByHandle(opened.handle())), upper(file));

  HANDLE read = nullptr, write = nullptr;
  ASSERT_TRUE(CreatePipe(&read, &write, nullptr, 0));
  // Created after the successful lookup, so the one expected warning can only come from the pipe.
  CapturedWarnings warnings;
  EXPECT_EQ(RunTime::GetFilePathByHandle(read), L"") << "a pipe is not a disk file";
  ASSERT_EQ(warnings.lines.size(), 1u);
  EXPECT_EQ(warnings.lines[0].find(L"GetFilePathByHandle() function cannot resolve file name.: (3) "), 0u)
      << warnings.lines[0];
  EXPECT_NE(warnings.lines[0].find(L"at GetFilePathByHandle(RunTime::GetFilePathByHandle line "), std::wstring::npos)
      << warnings.lines[0];
  CloseHandle(read);
  CloseHandle(write);
}

TEST(OpenFileHolders, imageNameOfThisProcess) {
  const std::wstring image = upper(RunTime::processImageName(GetCurrentProcess()));
  // Takes what follows the last backslash. Without one, npos + 1 wraps to 0 and the whole name is
  // compared.
  EXPECT_EQ(image.substr(image.rfind(L'\\') + 1), L"TEVRA_UNIT_TESTS.EXE");
}

// Catches only E; an exception of another type passes through and fails the test. If nothing is
// thrown, the failure is recorded and an empty text returned.
template <class E, class Body>
std::wstring messageOf(Body&& body) {
  try {
    body();
  } catch (const E& e) {
    return e.message();
  }
  ADD_FAILURE() << "nothing was thrown";
  return std::wstring();
}

TEST(SharingViolation, fileFunctionsNameTheHolders) {
  ScratchFolder folder;
  const std::wstring a = folder / L"a.txt", b = folder / L"b.txt", copy = folder / L"copy.txt";
  writeFile(a, "a");
  writeFile(copy, "old");
  // One child holds a.txt and copy.txt but not b.txt, so rename and move fail on their source and
  // the copy on its target.
  const FileHolder holder({a, copy}, L"r");
  const std::wstring holders = L"Processes: " + holder.description();
  const struct {
    const char* name;
    std::wstring expected;
    std::function<void()> call;
  } cases[] = {
      {"renameFile", L"(Error code 32) at Rename file '" + a + L"' to '" + b + L"'. " + holders,
       [&] { renameFile(a, b, 3); }},
      {"moveEx", L"(Error code 32) at Move file '" + a + L"' to '" + b + L"'. " + holders,
       [&] { VFile::moveEx(a, b, 0); }},
      {"copyFile", L"(Error code 32) at Copy file '" + b + L"' to '" + copy + L"'. " + holders,
       [&] {
         // b.txt is created only now, because the rename and move cases before it need that name
         // to be free.
         writeFile(b, "b");
         copyFile(b, copy, false);
       }},
  };
  for (const auto& c : cases) {
    const std::wstring message = messageOf<VSharingViolationException>(c.call);
    // The expected text is compared with the end of the message, after the system's own wording.
    // The size check has to come first: with a shorter message the unsigned subtraction would wrap
    // and compare() would throw.
    EXPECT_TRUE(message.size() >= c.expected.size() &&
                message.compare(message.size() - c.expected.size(), c.expected.size(), c.expected) == 0)
        << c.name << ": " << std::string(message.begin(), message.end());
  }
}

}  // namespace
