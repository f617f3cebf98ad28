// Command resolution without the management service: batch files, Windows Script Host
// scripts, native programs, unknown kinds, the search through the current directory and a
// PATH, and environment blocks. The interpreters the service knows of are tested in
// config/command_resolution_config_test.cpp.
#include <windows.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "process/CommandResolution.h"
#include "support/Failures.h"
#include "support/ManagementService.h"
#include "support/Scratch.h"
#include "support/TestFiles.h"

namespace {

// Checks the command text that resolveCommand and commandForFile build for files written into
// scratch folders. commandForFile is given an existing file and picks the way to start it by its
// kind; resolveCommand takes a name that may lack its folder or extension and searches for it
// first. Successful cases compare the whole command, with the quoted path, a blank and then the
// arguments as given. Failing cases compare the message, which tells a file of unknown kind from a
// program that was not found. The last test covers the environment block.
std::wstring systemDirectory() {
  wchar_t buffer[MAX_PATH + 1];
  const UINT length = GetSystemDirectoryW(buffer, MAX_PATH + 1);
  std::wstring directory(buffer, length);
  return directory.back() == L'\\' ? directory : directory + L"\\";
}

std::wstring q(const std::wstring& text) { return L"\"" + text + L"\""; }

TEST(CommandResolution, ScriptsThatNeedNoComponent) {
  ScratchFolder folder;
  struct Case {
    std::wstring name;
    std::string content;
    std::wstring arguments;
    std::wstring command;  // with {F} for the file's full path
  } cases[] = {
      // The backslash and the quotation mark after it are deleted anywhere in a batch line.
      {L"x.cmd", "@echo off\r\n", L"a\\\"b", L"\"{F}\" ab"},
      {L"y.BAT", "", L" -v", L"\"{F}\"  -v"},
      {L"report.vbs", "WScript.Echo 1\r\n", L" /x", q(systemDirectory() + L"cscript.exe") + L" /nologo \"{F}\"  /x"},
      // "<%" makes no PHP script of an .asp file: it runs with cscript.
      {L"page.asp", "<% Response.Write 1 %>\r\n", L"", q(systemDirectory() + L"cscript.exe") + L" /nologo \"{F}\" "},
  };
  // Both entry points must agree when given a full path. The blank after the quoted path is added
  // even if the arguments begin with one, so " -v" for y.BAT gives two blanks, and empty arguments
  // leave one at the end.
  for (const Case& c : cases) {
    const std::wstring file = folder / c.name;
    writeTestFile(file, c.content);
    std::wstring expected = c.command;
    expected.replace(expected.find(L"{F}"), 3, file);
    EXPECT_EQ(resolveCommand(file, c.arguments, L"", false, true), expected) << narrow(c.name);
    EXPECT_EQ(commandForFile(file, c.arguments, false, true), expected) << narrow(c.name);
  }
}

TEST(CommandResolution, NativeProgramsAndFilesTreatedAsPrograms) {
  const std::wstring program = buildProgram(L"tevra_mgmt_service.exe");
  EXPECT_EQ(commandForFile(program, L" --x", false, false), q(program) + L"  --x");
  ScratchFolder folder;
  const std::wstring text = folder / L"notes.txt";
  writeTestFile(text, "plain\r\n");
  // A .txt file is started directly here, quoted like a native program.
  // UnknownKindsAndProgramsFoundNowhere passes the two flags the other way round and gets such a
  // file refused.
  EXPECT_EQ(commandForFile(text, L"", true, false), q(text) + L" ");
  // By name alone: ".*" finds the program's extension.
  const std::wstring withoutExtension = program.substr(0, program.size() - 4);
  EXPECT_EQ(resolveCommand(withoutExtension, L"", L"", false, false), q(program) + L" ");
}

TEST(CommandResolution, UnknownKindsAndProgramsFoundNowhere) {
  ScratchFolder folder;
  // With no extension to go by, the kind comes from the "#!/bin/bash" line, and the message names
  // it as BASH. notes.txt offers neither clue, so its message ends without a kind.
  const std::wstring bash = folder / L"deploy";
  writeTestFile(bash, "#!/bin/bash\necho deployed\n");
  const std::wstring bare = folder / L"notes.txt";
  writeTestFile(bare, "plain\r\n");
  struct Case {
    std::function<void()> call;
    std::wstring message;
  } cases[] = {
      {[&] { commandForFile(bash, L"", false, true); },
       L"Unable to start (" + bash + L"): Is not a known application (BASH)"},
      {[&] { resolveCommand(bash, L"", L"", false, true); },
       L"Unable to start (" + bash + L"): Is not a known application (BASH)"},
      {[&] { commandForFile(bare, L"", false, true); }, L"Unable to start (" + bare + L"): Is not a known application"},
      {[&] { resolveCommand(L"job", L"", L"", false, true); },
       L"'job' is not recognized as an internal or external command, operable program or batch file."},
      {[&] { resolveCommand(folder / L"missing", L"", L"PATH=" + folder.path() + std::wstring(2, L'\0'), true, true); },
       L"'" + (folder / L"missing") + L"' is not recognized as an internal or external command, operable program or batch file."},
  };
  for (const Case& c : cases) EXPECT_EQ(failureText(c.call), narrow(c.message));
}

TEST(CommandResolution, EveryEntryOfTheMatchingDirectoryIsTriedAndTheReasonsCollected) {
  ScratchFolder folder;
  writeTestFile(folder / L"tool.txt", "text\r\n");
  writeTestFile(folder / L"tool.dat", "data\r\n");
  const std::string failure = failureText([&] { resolveCommand(folder / L"tool", L"", L"", false, true); });
  // Each file is looked for separately, because the order in which the directory lists its entries
  // is not fixed.
  for (const wchar_t* name : {L"tool.txt", L"tool.dat"})
    EXPECT_NE(failure.find(narrow(L"Unable to start (" + (folder / name) + L"): Is not a known application")),
              std::string::npos) << failure;
  // The reasons are joined by a line feed: one ends in "application" and the next follows on a new
  // line.
  EXPECT_NE(failure.find("application\nUnable to start ("), std::string::npos) << failure;
  // Another entry of the same search that can run wins.
  writeTestFile(folder / L"tool.cmd", "@echo off\r\n");
  // The two text files still match "tool", but their refusals are dropped once tool.cmd can run.
  EXPECT_EQ(resolveCommand(folder / L"tool", L" 1", L"", false, true), q(folder / L"tool.cmd") + L"  1");
}

TEST(CommandResolution, RelativeProgramsInTheCurrentDirectoryAndThePath) {
  ScratchFolder current, onPath;
  writeTestFile(current / L"here.cmd", "");
  writeTestFile(onPath / L"there.bat", "");
  wchar_t previous[MAX_PATH + 1];
  GetCurrentDirectoryW(MAX_PATH + 1, previous);
  ASSERT_TRUE(SetCurrentDirectoryW(current.path().c_str()));
  // The explicit length of 11 keeps the null inside the literal: "A=1" and its null are 4
  // characters, "path=" 5 and the blanks 2. The lookup has to accept the lower-case name, the
  // blanks before the first folder and a folder that does not exist. Two nulls end the block.
  const std::wstring block = std::wstring(L"A=1\0path=  ", 11) + L"C:\\nowhere;" + onPath.path() + std::wstring(2, L'\0');
  const std::wstring here = resolveCommand(L"here", L"", block, false, true);
  const std::wstring there = resolveCommand(L"there", L"", block, false, true);
  // The same name with an empty block shows that there.bat was found through the block's path
  // alone.
  const std::string notOnPath = failureText([&] { resolveCommand(L"there", L"", L"", false, true); });
  // The results are kept and compared only after the directory is restored, since Windows does not
  // remove a folder that is a process's current directory and the scratch folder goes at the end
  // of the test.
  SetCurrentDirectoryW(previous);
  EXPECT_EQ(here, q(current / L"here.cmd") + L" ");
  EXPECT_EQ(there, q(onPath / L"there.bat") + L" ");
  EXPECT_EQ(notOnPath, "'there' is not recognized as an internal or external command, operable program or batch file.");
}

// Changes the current directory for the scope.
class CurrentDirectory {
 public:
  explicit CurrentDirectory(const std::wstring& directory) {
    GetCurrentDirectoryW(MAX_PATH + 1, previous_);
    EXPECT_TRUE(SetCurrentDirectoryW(directory.c_str()));
  }
  ~CurrentDirectory() { SetCurrentDirectoryW(previous_); }
  CurrentDirectory(const CurrentDirectory&) = delete;
  CurrentDirectory& operator=(const CurrentDirectory&) = delete;

 private:
  wchar_t previous_[MAX_PATH + 1];
};

// What the search finds of programs given in awkward forms: a folder named like the program
// is no match, a path that starts with "\" names the root of the current drive, and the
// PATH is the entry of that name, not PATHEXT or PATH_OLD in front of it. A folder is no
// plain file either.
TEST(CommandResolution, FoldersRootedPathsAndThePathEntry) {
  ScratchFolder folder, elsewhere, onPath, notPath;
  std::filesystem::create_directories(std::filesystem::path(folder / L"tool"));
  writeTestFile(folder / L"tool.cmd", "");
  std::filesystem::create_directories(std::filesystem::path(folder / L"only"));
  std::filesystem::create_directories(std::filesystem::path(onPath / L"far"));
  writeTestFile(onPath / L"far.bat", "");
  writeTestFile(notPath / L"far.cmd", "");
  writeTestFile(folder / L"rooted.cmd", "");
  const std::wstring rooted = (folder / L"rooted.cmd").substr(2);  // without the drive
  const std::wstring block = L"PATHEXT=.COM;.EXE" + std::wstring(1, L'\0') + L"PATH_OLD=" + notPath.path() +
                             std::wstring(1, L'\0') + L"Path=" + onPath.path() + std::wstring(2, L'\0');
  const CurrentDirectory current(elsewhere.path());
  struct Case {
    std::wstring program, environment, command;  // command empty: found nowhere
    bool acceptPlainFile;
  } cases[] = {
      {folder / L"tool", L"", q(folder / L"tool.cmd") + L" ", false},
      {folder / L"only", L"", L"", false},
      {folder / L"only", L"", L"", true},
      {rooted, L"", q(folder / L"rooted.cmd") + L" ", false},
      {L"far", block, q(onPath / L"far.bat") + L" ", false},
  };
  for (const Case& c : cases) {
    if (c.command.empty()) {
      EXPECT_EQ(failureText([&] { resolveCommand(c.program, L"", c.environment, c.acceptPlainFile, true); }),
                narrow(L"'" + c.program +
                       L"' is not recognized as an internal or external command, operable program or batch file."));
    } else {
      EXPECT_EQ(resolveCommand(c.program, L"", c.environment, c.acceptPlainFile, true), c.command)
          << narrow(c.program);
    }
  }
}

TEST(CommandResolution, EnvironmentNamesInTheSystemsUpperCase) {
  scripttext::EnvironmentVariables variables;
  setEnvironmentVariable(variables, L"tevra_internal_php_exec", L"1");
  setEnvironmentVariable(variables, L"\u00e4\u00df", L"x");
  // The sharp s has no single upper-case character and stays, while the a with diaeresis changes.
  // The length of 32 counts 25 characters and a null for the first entry, 4 for the second, and
  // the two closing nulls.
  EXPECT_EQ(environmentBlock(variables), std::wstring(L"TEVRA_INTERNAL_PHP_EXEC=1\0\u00c4\u00df=x\0\0", 32));
}

}  // namespace
