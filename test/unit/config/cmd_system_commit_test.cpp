// Commits of the "CmdSystem" action through an in-process installer session and the
// substitute impersonation service: the lines of both streams, exit codes, reboots, the
// shown line and the directory the command runs in.
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ImpersonationTestSupport.h"
#include "actions/CmdSystemAction.h"
#include "process/text/CommandDisplay.h"
#include "process/text/CommandLine.h"
#include "runtime/Strings.h"
#include "runtime/vexception.h"
#include "support/ActionCommit.h"
#include "support/ChildProbe.h"

namespace {

// Each test creates a SubstituteService, commits one or more command lines through commitInPackage
// and compares the Committed record that comes back: the info lines, the failure text, its thrower
// and the scheduled actions. What the service received is read separately with recorded(), so the
// logged form of a command can be held against the form that was sent. The service object is
// created ahead of the commits and stays alive until its recordings have been read.
Committed commit(const std::wstring& commandLine, const std::wstring& text = L"As system") {
  return commitInPackage(L"CmdSystem", commandLine, text);
}

size_t indexOf(const Lines& lines, const std::wstring& line) {
  // An absent line gives lines.size(), one past the last index, which is why a plain test for
  // presence compares the result with the size.
  return size_t(std::find(lines.begin(), lines.end(), line) - lines.begin());
}

TEST(CmdSystemCommit, BothStreamsReachTheLogLineByLine) {
  SubstituteService service;
  const std::wstring command = childCommand(L"--out out1\\r\\nout2 --err err1");
  const Committed run = commit(command);
  EXPECT_EQ(run.failure, L"");
  ASSERT_EQ(run.info.size(), 5u);
  EXPECT_EQ(run.info[0], L"Execute " + cmdDisplayForm(command));
  EXPECT_EQ(run.info[1], L"Output:");
  // The two streams arrive side by side; each keeps its own order.
  const Lines rest(run.info.begin() + 2, run.info.end());
  EXPECT_LT(indexOf(rest, L"out1"), indexOf(rest, L"out2"));
  EXPECT_LT(indexOf(rest, L"err1"), rest.size());
  EXPECT_TRUE(run.actions.empty());
  EXPECT_EQ(service.recorded("sid"), std::vector<std::string>{"S-1-5-18"});
  EXPECT_EQ(service.recorded("flags"), std::vector<std::string>{"2"});
  EXPECT_EQ(service.recorded("environment"), std::vector<std::string>{"0"});
}

// A command that starts a process inheriting its output and ends: its lines are logged, and
// the action goes on to the exit code while that process still holds the pipes.
TEST(CmdSystemCommit, TheCommandsEndEndsItsOutput) {
  SubstituteService service;
  const Committed run = commit(childCommand(grandchildArguments(L"first", L"last")));
  EXPECT_EQ(run.failure, L"");
  ASSERT_EQ(run.info.size(), 5u);
  EXPECT_EQ(Lines(run.info.begin() + 1, run.info.end()), (Lines{L"Output:", L"first", run.info[3], L"last"}));
  EXPECT_TRUE(grandchildStillRuns(run.info)) << "the action waited for the grandchild to end";
}

TEST(CmdSystemCommit, OtherExitCodesFailWithOutputAndError) {
  SubstituteService service;
  const struct {
    std::wstring arguments;
    int code;
    std::wstring output, error;
  } cases[] = {
      {L"--out out1\\r\\nout2 --err err1 --exit 1", 1, L"out1\r\nout2", L"err1"},
      {L"--exit 0xC0000005", -1073741819, L"", L""},
      {L"--err caf\\xE9 --exit 3011", 3011, L"", wstr("caf\xE9", CP_ACP)},
  };
  for (const auto& c : cases) {
    const std::wstring command = childCommand(c.arguments);
    const Committed run = commit(command);
    EXPECT_EQ(run.failure, formatString(L"Command %s failed with code %d. Output: %s\n Stderr: %s\n",
                                        cmdDisplayForm(command), c.code, c.output, c.error));
    EXPECT_EQ(run.thrower, "CmdSystemAction::Commit");
    EXPECT_TRUE(run.actions.empty());
  }
}

TEST(CmdSystemCommit, RebootCodesScheduleARebootAndSucceed) {
  SubstituteService service;
  for (const int code : {1703, 3010}) {
    const Committed run = commit(childCommand(L"--exit " + std::to_wstring(code)), L"Registering drivers");
    EXPECT_EQ(run.failure, L"");
    EXPECT_EQ(run.actions, Lines{L"ScheduleReboot"});
    // The request for a reboot is the last line logged, and it names the action by its display
    // text, not by its command.
    EXPECT_EQ(run.info.back(), L"Action 'Registering drivers' request a reboot");
  }
}

// The service gets the raw line; the log shows it as a "Cmd" line is shown, with password
// values hidden also inside an argument quoted whole.
TEST(CmdSystemCommit, TheExecuteLineHidesPasswordsTheServiceReceives) {
  SubstituteService service;
  const struct {
    std::wstring arguments;
    std::wstring shown;
  } cases[] = {
      {L"--db-password=s3cret -x", L" \"--db-password=* -x"},
      {L"-passwd \"s3cret\" -x", L" -passwd * -x"},
      {L"-database-user-password s3cret -x", L" -database-user-password *"},
      {L"\"db-setup -database-user-password s3cret -v\"", L" \"\\\"db-setup -database-user-password *\"\""},
      {L"--db-passwd \"s3cret\" -v", L" --db-passwd * -v"},
  };
  for (const auto& c : cases) {
    const std::wstring command = childCommand(c.arguments);
    const Committed run = commit(command);
    ASSERT_FALSE(run.info.empty());
    EXPECT_EQ(run.info[0], L"Execute " + quoteArgument(buildProgram(L"child-probe.exe")) + c.shown);
    EXPECT_EQ(run.info[0].find(L"s3cret"), std::wstring::npos);
  }
  const std::vector<std::string> received = service.recorded("command");
  ASSERT_EQ(received.size(), 5u);
  for (const std::string& line : received) EXPECT_NE(line.find("s3cret"), std::string::npos) << line;
}

// The command runs in the installer's current directory.
TEST(CmdSystemCommit, TheCommandRunsInTheCurrentDirectory) {
  SubstituteService service;
  ScratchFolder folder;
  wchar_t saved[MAX_PATH + 1] = L"";
  GetCurrentDirectoryW(MAX_PATH + 1, saved);
  ASSERT_TRUE(SetCurrentDirectoryW(folder.path().c_str()));
  const Committed run = commit(childCommand(L"--cwd"));
  // Restored ahead of the checks, so the process has left the scratch folder while that object
  // still exists: Windows does not remove a directory that is the current one of a process.
  SetCurrentDirectoryW(saved);
  EXPECT_EQ(run.failure, L"");
  EXPECT_EQ(run.info.back(), folder.path());
  EXPECT_EQ(service.recorded("directory"), std::vector<std::string>{narrowText(folder.path())});
}

TEST(CmdSystemCommit, AFailingServiceFailsTheAction) {
  SubstituteService service(L"--fail \"Account not found\"");
  const Committed run = commit(childCommand(L""));
  EXPECT_EQ(run.failure, L"Account not found");
  EXPECT_EQ(run.thrower, "RunTime::SIDClient::execute") << "the client's failure passes unchanged";
}

}  // namespace
