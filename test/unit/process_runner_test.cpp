// The process runner against real child processes (test/tools/child-probe.cpp): start-up
// information, redirections, inherited handles, the command line, the working directory,
// identities, waits and exit codes.
#include <windows.h>
#include <aclapi.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "process/VProcess.h"
#include "process/text/CommandLine.h"
#include "process/vexecutil.h"
#include "runtime/Strings.h"
#include "runtime/vexception.h"
#include "support/ChildProbe.h"
#include "support/Scratch.h"
#include "support/SecurityTestSupport.h"
#include "support/ThreadTestSupport.h"
#include "system/AccessList.h"

namespace {

std::string ansi(const std::wstring& text) { return cstr(text, CP_ACP); }

// The buffer starts empty, so a failed call gives an empty string and not stray characters.
std::wstring currentDirectory() {
  wchar_t directory[MAX_PATH + 1] = L"";
  GetCurrentDirectoryW(MAX_PATH + 1, directory);
  return directory;
}

// A manual-reset event the child inherits when handles are inherited at all.
class InheritableEvent {
 public:
  InheritableEvent() {
    // TRUE marks the handle as inheritable, but a child receives it only if its creation also asks
    // for inheritance. The tests measure that difference.
    SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, TRUE};
    handle_ = CreateEventW(&attributes, TRUE, FALSE, nullptr);
  }
  ~InheritableEvent() { CloseHandle(handle_); }
  InheritableEvent(const InheritableEvent&) = delete;
  InheritableEvent& operator=(const InheritableEvent&) = delete;

  // An inherited handle has the same numeric value in the child, so the decimal number can travel
  // on the command line and be used there as it is.
  std::wstring value() const { return std::to_wstring(uintptr_t(handle_)); }
  bool signalled() const { return WaitForSingleObject(handle_, 0) == WAIT_OBJECT_0; }

 private:
  HANDLE handle_;
};

// Runs the probe with these arguments to its end; `configure` sets the options.
std::string outputOf(const std::wstring& arguments, const std::function<void(vexecutil&)>& configure = {}) {
  vexecutil runner;
  runner.commandLine = childProbe(arguments);
  runner.captureStdout = true;
  if (configure) configure(runner);
  runner.start();
  const std::string output = readToEnd(*runner.stdoutReader());
  EXPECT_TRUE(runner.waitForExit(INFINITE));
  return output;
}

// Returns a copy of what start threw, cut down to a plain vexception if the type was a derived
// one. The empty exception after an unexpected success lets the caller's remaining checks run.
vexception startFailure(vexecutil& runner) {
  try {
    runner.start();
  } catch (const vexception& e) {
    return e;
  }
  ADD_FAILURE() << "started";
  return vexception(L"");
}

TEST(ProcessRunner, CommandLineAloneStartsHiddenOnANewConsoleInheritingNothing) {
  ScratchFolder folder;
  InheritableEvent event;
  vexecutil runner;
  runner.commandLine =
      childProbe(L"--to \"" + (folder / L"report.txt") + L"\" --startup --console --signal " + event.value());
  runner.start();
  ASSERT_TRUE(runner.waitForExit(INFINITE));
  // With no redirection, flags is 1, STARTF_USESHOWWINDOW, and show=0 is SW_HIDE. The signal fails
  // because the event's number does not name that event in a child that inherited no handles.
  EXPECT_EQ(fileBytes(folder / L"report.txt"), "flags=1 show=0 desktop=winsta0\\default\nconsole=yes\nsignal=failed\n");
  EXPECT_FALSE(event.signalled());
  EXPECT_EQ(runner.stdoutReader(), nullptr);
  EXPECT_EQ(runner.stdinWriter(), nullptr);
  EXPECT_EQ(runner.stderrReader(), nullptr);
}

// Each round turns on one option alone, first captureStdout, then useStdHandles. Both must give
// the same report, so either one is enough to switch on handle inheritance.
TEST(ProcessRunner, RedirectionsHandStandardHandlesOverAndInheritHandles) {
  for (const bool useStdHandles : {false, true}) {
    ScratchFolder folder;
    InheritableEvent event;
    vexecutil runner;
    runner.commandLine = childProbe(L"--to \"" + (folder / L"report.txt") + L"\" --startup --signal " + event.value());
    runner.captureStdout = !useStdHandles;
    runner.useStdHandles = useStdHandles;
    runner.start();
    if (runner.stdoutReader()) {
      EXPECT_EQ(readToEnd(*runner.stdoutReader()), "");
    }
    ASSERT_TRUE(runner.waitForExit(INFINITE));
    // Read as hexadecimal, flags=100 is STARTF_USESTDHANDLES on its own: compared with the plain
    // start, the show-window bit is gone.
    EXPECT_EQ(fileBytes(folder / L"report.txt"), "flags=100 show=0 desktop=winsta0\\default\nsignal=ok\n")
        << useStdHandles;
    EXPECT_TRUE(event.signalled());
  }
}

TEST(ProcessRunner, InheritedDesktopIsNotNamed) {
  const std::string named = outputOf(L"--startup");
  const std::string inherited = outputOf(L"--startup", [](vexecutil& r) { r.inheritDesktop = true; });
  EXPECT_EQ(named, "flags=100 show=0 desktop=winsta0\\default\n");
  EXPECT_EQ(inherited, "flags=100 show=0 desktop=\n");
}

TEST(ProcessRunner, ErrorsToOutputShareTheOnePipe) {
  // The doubled backslashes pass a backslash and an n, which the probe writes as a line break. The
  // pieces arrive in order because both streams share the pipe.
  EXPECT_EQ(outputOf(L"--out a\\n --err b\\n --out c --err d", [](vexecutil& r) { r.stderrToStdout = true; }),
            "a\nb\ncd");
}

TEST(ProcessRunner, CapturedErrorsHaveAPipeOfTheirOwn) {
  vexecutil runner;
  runner.commandLine = childProbe(L"--out out --err err");
  runner.captureStdout = true;
  runner.captureStderr = true;
  runner.stderrToStdout = true;  // a pipe of its own wins
  runner.start();
  // Wine's pipes of the system's buffer size hold no bytes: each write waits for its
  // reader, so both pipes are read at once.
  std::string errors;
  FunctionThread errorReader([&] {
    errors = readToEnd(*runner.stderrReader());
    return DWORD(0);
  });
  EXPECT_EQ(readToEnd(*runner.stdoutReader()), "out");
  // The reader thread fills the string, so it has to be over before the result is compared.
  EXPECT_TRUE(errorReader.ended(INFINITE));
  EXPECT_EQ(errors, "err");
  EXPECT_TRUE(runner.waitForExit(INFINITE));
}

TEST(ProcessRunner, InputPipeFeedsTheChildAndWaitingForARunningChildTimesOut) {
  for (const bool overlapped : {true, false}) {
    vexecutil runner;
    runner.commandLine = childProbe(L"--stdin --exit 4");
    runner.stdinPipe = true;
    runner.captureStdout = true;
    runner.overlappedPipes = overlapped;
    runner.start();
    // The child waits for the end of its input.
    EXPECT_FALSE(runner.waitForExit(0)) << overlapped;
    EXPECT_EQ(runner.exitCode(), DWORD(STILL_ACTIVE));
    const char text[] = "through the pipe\r\n";
    EXPECT_EQ(runner.stdinWriter()->write(text, sizeof text - 1, true), DWORD(sizeof text - 1));
    // Closing the writer gives the child its end of input. Without it the child would keep waiting
    // and the read below would never finish.
    runner.stdinWriter()->close();
    EXPECT_EQ(readToEnd(*runner.stdoutReader()), text) << overlapped;
    EXPECT_TRUE(runner.waitForExit(INFINITE));
    EXPECT_EQ(runner.exitCode(), 4u);
  }
}

TEST(ProcessRunner, FilesAsInputAndOutput) {
  ScratchFolder folder;
  const std::wstring input = folder / L"in.txt", output = folder / L"out.txt";
  std::ofstream(std::filesystem::path(input), std::ios::binary) << "from the file\r\n";
  std::ofstream(std::filesystem::path(output), std::ios::binary) << "previous content that is longer";
  vexecutil runner;
  runner.commandLine = childProbe(L"--stdin --err !");
  runner.stdinFile = input;
  runner.stdoutFile = output;
  runner.stderrToStdout = true;
  runner.start();
  ASSERT_TRUE(runner.waitForExit(INFINITE));
  // The old content has 31 bytes and the new 16, so a file opened without truncation would still
  // show the old tail. The final ! is the error output, sent to the same file by stderrToStdout.
  EXPECT_EQ(fileBytes(output), "from the file\r\n!");
}

TEST(ProcessRunner, MissingInputFileFailsTheStart) {
  ScratchFolder folder;
  vexecutil runner;
  runner.commandLine = childProbe(L"--stdin");
  runner.stdinFile = folder / L"absent.txt";
  const vexception e = startFailure(runner);
  EXPECT_NE(e.message().find(L"Open file '" + (folder / L"absent.txt") + L"'"), std::wstring::npos);
  EXPECT_EQ(runner.process().hProcess, nullptr);
}

TEST(ProcessRunner, ApplicationIsQuotedBeforeTheCommandLine) {
  vexecutil runner;
  runner.application = childProbePath();
  runner.commandLine = L"--cmdline -x";
  runner.captureStdout = true;
  runner.start();
  // The command line holds only arguments here; the runner puts the quoted program path and a
  // space in front of them.
  EXPECT_EQ(readToEnd(*runner.stdoutReader()), "\"" + ansi(childProbePath()) + "\" --cmdline -x\n");
}

TEST(ProcessRunner, EnvironmentBlockReplacesTheCallersOwn) {
  SetEnvironmentVariableW(L"TEVRA_PROBE_OWN", L"ours");
  // An environment block ends with two nulls in a row: the written one closes the entry and the
  // literal's implicit one closes the block. Being static, the array can be named in a lambda that
  // captures nothing.
  static const wchar_t block[] = L"TEVRA_PROBE=from the block\0";
  EXPECT_EQ(outputOf(L"--env TEVRA_PROBE --env TEVRA_PROBE_OWN", [](vexecutil& r) { r.environment = block; }),
            "from the block\n(unset)\n");
  EXPECT_EQ(outputOf(L"--env TEVRA_PROBE_OWN"), "ours\n");
}

TEST(ProcessRunner, WorkingDirectoryIsCurrentOnlyWhileTheChildIsCreated) {
  ScratchFolder folder;
  const std::wstring before = currentDirectory();
  const struct {
    std::wstring directory;
    std::wstring childSees;
  } cases[] = {
      {folder.path(), folder.path()},
      {folder / L"missing", before},  // a directory that cannot be made current is no failure
      {L"", before},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outputOf(L"--cwd", [&](vexecutil& r) { r.workingDirectory = c.directory; }), ansi(c.childSees) + "\n")
        << ansi(c.directory);
    // The current directory belongs to the whole process, so one left changed would reach later
    // tests. It is compared after each start, including the one whose directory does not exist.
    EXPECT_EQ(currentDirectory(), before);
  }
}

TEST(ProcessRunner, FailedCreationPutsTheDirectoryBackAndShowsTheLineMasked) {
  ScratchFolder folder;
  const std::wstring before = currentDirectory();
  const std::wstring program = folder / L"missing.exe";
  vexecutil runner;
  runner.commandLine = L"\"" + program + L"\" --db-password=s3cret -passwd \"h1dden\" -v";
  runner.workingDirectory = folder.path();
  runner.captureStdout = true;
  const vexception e = startFailure(runner);
  EXPECT_EQ(currentDirectory(), before);
  const std::wstring shown = quoteArgument(program) + L" \"--db-password=* -passwd * -v";
  EXPECT_NE(e.message().find(L" (Error code 2) at CreateProcess '" + shown + L"'"), std::wstring::npos)
      << ansi(e.message());
  EXPECT_EQ(e.fullText().find(L"s3cret"), std::wstring::npos);
  EXPECT_EQ(e.fullText().find(L"h1dden"), std::wstring::npos);
  EXPECT_EQ(e.trace().front().function, "vexecutil::start");
  EXPECT_EQ(runner.process().hProcess, nullptr);
  // The parent's end stays with the runner; its child has gone with the failure.
  ASSERT_NE(runner.stdoutReader(), nullptr);
  EXPECT_EQ(readToEnd(*runner.stdoutReader()), "");
}

// Windows refuses a command line of 32,767 characters or more (its terminating zero counts)
// with 206; the runner refuses it the same way before anything starts, also when the
// application's part makes it that long. A line just short of that runs whole.
TEST(ProcessRunner, CommandLinesOfTheSystemsLimitAndLongerAreRefused) {
  struct Case {
    size_t length;  // of the line passed to process creation
    bool application;
    bool refused;
  } cases[] = {{32766, false, false}, {32767, false, true}, {40000, false, true}, {32766, true, false},
               {32767, true, true}};
  for (const Case& c : cases) {
    vexecutil runner;
    const std::wstring start = c.application ? L"--cmdline " : childProbe(L"--cmdline ");
    if (c.application) runner.application = childProbePath();
    const size_t prefix = c.application ? childProbePath().size() + 3 : 0;
    runner.commandLine = start + std::wstring(c.length - prefix - start.size(), L'x');
    runner.captureStdout = true;
    if (!c.refused) {
      runner.start();
      EXPECT_EQ(readToEnd(*runner.stdoutReader()).size(), c.length + 1) << c.length;
      continue;
    }
    const vexception e = startFailure(runner);
    EXPECT_NE(e.message().find(L" (Error code 206) at CreateProcess '"), std::wstring::npos) << c.length;
    EXPECT_EQ(runner.process().hProcess, nullptr) << c.length;
  }
}

// The caller's display form is what the failure shows, after the quoted application.
TEST(ProcessRunner, FailedCreationShowsTheCallersDisplayForm) {
  ScratchFolder folder;
  const struct {
    std::wstring application, display, shown;
  } cases[] = {
      {L"", L"tool --db-password *", L"tool --db-password *"},
      {folder / L"missing.exe", L"--db-password *", L"\"" + (folder / L"missing.exe") + L"\" --db-password *"},
  };
  for (const auto& c : cases) {
    vexecutil runner;
    runner.application = c.application;
    runner.commandLine = c.application.empty() ? L"\"" + (folder / L"missing.exe") + L"\" --db-password s3cret -v"
                                               : L"--db-password s3cret -v";
    runner.displayCommandLine = c.display;
    const vexception e = startFailure(runner);
    EXPECT_NE(e.message().find(L" at CreateProcess '" + c.shown + L"'"), std::wstring::npos) << ansi(e.message());
    EXPECT_EQ(e.fullText().find(L"s3cret"), std::wstring::npos);
  }
}

TEST(ProcessRunner, ExitCodesComeBackWhole) {
  // The last two codes do not fit a signed 32-bit integer. 0xFFFFFFFF, for instance, goes to the
  // probe as 4294967295 and has to come back with all its bits.
  for (const DWORD code : {0u, 1u, 1703u, 3010u, 0xC0000005u, 0xFFFFFFFFu}) {
    vexecutil runner;
    runner.commandLine = childProbe(L"--exit " + std::to_wstring(code));
    runner.start();
    EXPECT_TRUE(runner.waitForExit(INFINITE));
    EXPECT_EQ(runner.exitCode(), code);
    EXPECT_EQ(VProcess::getExitCode(runner.process().hProcess), code);
  }
}

TEST(ProcessRunner, GetExitCodeWaitsForTheProcess) {
  vexecutil runner;
  runner.commandLine = childProbe(L"--stdin --exit 9");
  runner.stdinPipe = true;
  runner.start();
  // This must come before the next line: the child ends only when its input does, and getExitCode
  // waits for the child on this same thread. Getting 9 and not STILL_ACTIVE shows that it waited.
  runner.stdinWriter()->close();
  EXPECT_EQ(VProcess::getExitCode(runner.process().hProcess), 9u);
}

TEST(ProcessRunner, InvalidHandlesFailTheWaitAndTheExitCode) {
  vexecutil runner;
  const std::pair<const char*, std::function<void()>> calls[] = {
      {"vexecutil::waitForExit", [&] { runner.waitForExit(0); }},
      {"vexecutil::exitCode", [&] { runner.exitCode(); }},
      {"VProcess::getExitCode", [] { VProcess::getExitCode(nullptr); }},
  };
  for (const auto& [function, call] : calls) {
    try {
      call();
      ADD_FAILURE() << function;
    } catch (const vexception& e) {
      EXPECT_EQ(e.trace().front().function, function);
      // The std::string makes this a comparison of text, not of pointers. For a null handle
      // getExitCode is expected to report GetExitCodeProcess, not its wait.
      const std::wstring text =
          function == std::string("vexecutil::waitForExit") ? L"Lock object" : L"GetExitCodeProcess";
      EXPECT_NE(e.message().find(L") at " + text), std::wstring::npos) << ansi(e.message());
    }
  }
}

TEST(ProcessRunner, SuspendedChildRunsOnlyOnceResumed) {
  vexecutil runner;
  runner.commandLine = childProbe(L"--exit 5");
  runner.suspended = true;
  runner.start();
  // This is not a race: the child's main thread has not run yet, so the child cannot have ended,
  // however long the test takes to get here.
  EXPECT_FALSE(runner.waitForExit(0));
  ResumeThread(runner.process().hThread);
  EXPECT_TRUE(runner.waitForExit(INFINITE));
  EXPECT_EQ(runner.exitCode(), 5u);
}

// A token of the process's own user whose Administrators group serves only for denial.
VHandle nonAdministratorToken() {
  HANDLE process = nullptr, restricted = nullptr, impersonation = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &process);
  const VHandle own(process);
  const RunTime::Sid administrators = RunTime::Sid::administrators();
  SID_AND_ATTRIBUTES disabled{administrators.get(), 0};
  if (!CreateRestrictedToken(process, 0, 1, &disabled, 0, nullptr, 0, nullptr, &restricted)) return VHandle();
  const VHandle restrictedToken(restricted);
  DuplicateTokenEx(restricted, MAXIMUM_ALLOWED, nullptr, SecurityImpersonation, TokenImpersonation, &impersonation);
  return VHandle(impersonation);
}

VHandle ownImpersonationToken() {
  HANDLE process = nullptr, impersonation = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &process);
  const VHandle own(process);
  DuplicateTokenEx(process, MAXIMUM_ALLOWED, nullptr, SecurityImpersonation, TokenImpersonation, &impersonation);
  return VHandle(impersonation);
}

// True when an allowed entry of `group` on the object grants all of `mask`.
bool grantsFully(HANDLE object, const RunTime::Sid& group, DWORD mask) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(object, SE_WINDOW_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                      &descriptor) != ERROR_SUCCESS)
    return false;
  bool found = false;
  for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    GetAce(dacl, i, &entry);
    const ACCESS_ALLOWED_ACE* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    // The type is tested first, because the cast is right only for an allowed entry, whose SID
    // begins in place at SidStart.
    found = found || (allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE && (allowed->Mask & mask) == mask &&
                      EqualSid(PSID(const_cast<DWORD*>(&allowed->SidStart)), group.get()));
  }
  // The DACL pointer leads into the descriptor's memory, so this release has to follow the loop.
  LocalFree(descriptor);
  return found;
}

// Takes the entries of `group` out of the object's DACL, so that a grant shows afresh. An
// object without a DACL grants everyone and lists no group: it is left so.
void withoutEntriesOf(HANDLE object, const RunTime::Sid& group) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetSecurityInfo(object, SE_WINDOW_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                            &descriptor),
            DWORD(ERROR_SUCCESS));
  if (dacl) {
    const RunTime::AccessList kept = RunTime::AccessList(dacl).withoutSid(group.get(), false);
    EXPECT_EQ(SetSecurityInfo(object, SE_WINDOW_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, kept.get(), nullptr),
              DWORD(ERROR_SUCCESS));
  }
  LocalFree(descriptor);
}

TEST(ProcessRunner, ChildGetsTheImpersonatedIdentityOnlyWhenItsStandingDiffers) {
  const HWINSTA station = OpenWindowStationW(L"winsta0", FALSE, READ_CONTROL | WRITE_DAC);
  const HDESK desktop = OpenDesktopW(L"default", 0, FALSE, READ_CONTROL | WRITE_DAC);
  withoutEntriesOf(station, RunTime::Sid::users());
  withoutEntriesOf(desktop, RunTime::Sid::users());
  const struct {
    const char* name;
    std::function<VHandle()> token;
    const char* childSees;
  } cases[] = {
      {"no impersonation", [] { return VHandle(); }, "admin=yes\n"},
      {"impersonating the process's own identity", ownImpersonationToken, "admin=yes\n"},
      {"impersonating a non-administrator", nonAdministratorToken, "admin=no\n"},
  };
  for (const auto& c : cases) {
    const VHandle token = c.token();
    const Impersonation impersonation(token.get());
    ASSERT_EQ(impersonation.active(), token.valid()) << c.name;
    const HWINSTA current = GetProcessWindowStation();
    EXPECT_EQ(outputOf(L"--admin"), c.childSees) << c.name;
    EXPECT_EQ(GetProcessWindowStation(), current) << c.name;
  }
  // The restricted token lists Administrators for denial only: its group is Users.
  EXPECT_TRUE(grantsFully(station, RunTime::Sid::users(), 0xF037F));
  EXPECT_TRUE(grantsFully(desktop, RunTime::Sid::users(), 0xF01FF));
  CloseDesktop(desktop);
  CloseWindowStation(station);
}

}  // namespace
