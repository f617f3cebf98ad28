// The "Cmd" action: its parameters, and commits of real child processes through an
// in-process installer session (output lines, exit codes, reboots, the masked line).
#include <windows.h>
#include <msiquery.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "actions/ChildOutput.h"
#include "actions/CmdAction.h"
#include "installer/vmsi.h"
#include "pipe/Pipe.h"
#include "process/text/CommandDisplay.h"
#include "process/text/CommandLine.h"
#include "runtime/Strings.h"
#include "runtime/vexception.h"
#include "support/ActionCommit.h"
#include "support/ChildProbe.h"
#include "support/Scratch.h"
#include "support/TestPackage.h"
#include "support/ThreadTestSupport.h"

namespace {

// The parameters are converted to the ANSI code page because test messages are narrow text.
vexception creationFailure(const std::wstring& parameters) {
  try {
    Action::CreateAction(L"Cmd", parameters, L"text", true);
  } catch (const vexception& e) {
    return e;
  }
  ADD_FAILURE() << "created from " << cstr(parameters, CP_ACP);
  return vexception(L"");
}

// Commits a "Cmd" action of these parameters: the failure's full text, empty on success.
std::wstring commit(RecordingSession& session, const std::wstring& parameters, const std::wstring& text = L"Running") {
  try {
    Action::CreateAction(L"Cmd", parameters, text, true)->Commit(session);
  } catch (const vexception& e) {
    return e.fullText();
  }
  return std::wstring();
}

// Commits a "Cmd" action; a failure comes from the action's own commit.
Committed commitCmd(const std::wstring& parameters) {
  const Committed run = commitInPackage(L"Cmd", parameters, L"Running");
  if (run.failed) {
    EXPECT_EQ(run.thrower, "CmdAction::Commit") << cstr(run.fullText, CP_ACP);
  }
  return run;
}

// The first non-empty piece is the command line and an optional second one the working directory.
// Outer commas add nothing, so ",,prog.exe,," is a command alone, while spaces around a piece are
// kept.
TEST(CmdAction, ParametersGiveTheCommandLineAndTheWorkingDirectory) {
  const struct {
    std::wstring parameters, commandLine, workingDirectory;
  } cases[] = {
      {L"cmd.exe /c echo x", L"cmd.exe /c echo x", L""},
      {L"prog.exe,C:\\work", L"prog.exe", L"C:\\work"},
      {L",,prog.exe,,", L"prog.exe", L""},
      {L" prog.exe , C:\\w ", L" prog.exe ", L" C:\\w "},
  };
  for (const auto& c : cases) {
    const std::unique_ptr<Action> action = Action::CreateAction(L"Cmd", c.parameters, L"Running", false);
    // The factory returns the base type, but the two values are read through CmdAction. A
    // different type gives null and stops the test before it is used.
    const CmdAction* cmd = dynamic_cast<const CmdAction*>(action.get());
    ASSERT_NE(cmd, nullptr);
    EXPECT_EQ(cmd->commandLine(), c.commandLine);
    EXPECT_EQ(cmd->workingDirectory(), c.workingDirectory);
    EXPECT_EQ(action->getText(), L"Running");
    EXPECT_FALSE(action->isCritical());
  }
}

TEST(CmdAction, OtherPieceCountsAreRefused) {
  for (const wchar_t* parameters : {L"a,b,c", L"", L",,,", L"a,,b,,c"}) {
    const vexception e = creationFailure(parameters);
    EXPECT_EQ(e.message(), L"Invalid arguments on call CreateAction:" + commandParametersDisplayForm(parameters));
    EXPECT_EQ(e.trace().at(0).function, "CmdAction::CreateAction");
  }
}

// The whole Parameters are shown, each piece through the display form of command lines; a
// piece that may hold the password of the piece before is hidden whole.
TEST(CmdAction, RefusedParametersAreShownWithTheirPasswordsHidden) {
  for (const wchar_t* type : {L"Cmd", L"CmdSystem"}) {
    for (const std::wstring parameters :
         {L"x.exe --password=s3cret --tags=a,b,c", L"x.exe -passwd s3cret,a,b", L"tool.exe,--pwd,s3cret",
          L"tool.exe,C:\\work,--pwd s3cret", L"x.exe --pwd \"two,s3cret\" -v,C:\\work"}) {
      try {
        Action::CreateAction(type, parameters, L"text", true);
        ADD_FAILURE() << "created from " << cstr(parameters, CP_ACP);
      } catch (const vexception& e) {
        EXPECT_EQ(e.message(), L"Invalid arguments on call CreateAction:" + commandParametersDisplayForm(parameters));
        EXPECT_EQ(e.fullText().find(L"s3cret"), std::wstring::npos) << cstr(e.fullText(), CP_ACP);
      }
    }
  }
}

TEST(CmdAction, EachNonEmptyOutputLineIsLogged) {
  const std::wstring command = childProbe(L"--out one\\r\\ntwo");
  const Committed run = commitCmd(command);
  EXPECT_EQ(run.failure, L"");
  // The log starts with the command in its display form, then a heading, then the child's lines.
  // The doubled backslashes hand the probe a backslash and a letter, which it turns into the
  // control character.
  EXPECT_EQ(run.info, (Lines{L"Execute  " + cmdDisplayForm(command), L"Output:", L"one", L"two"}));
  EXPECT_TRUE(run.actions.empty());
  // Blank lines are dropped whichever line end made them, and text written to the error stream is
  // logged like standard output. The Execute line is skipped in the comparison.
  const Committed blank = commitCmd(childProbe(L"--out \\r\\n\\n\\r\\r\\nx\\n\\n --err y\\r"));
  EXPECT_EQ(Lines(blank.info.begin() + 1, blank.info.end()), (Lines{L"Output:", L"x", L"y"}));
}

TEST(CmdAction, OutputComesFromTheAnsiCodePage) {
  const Committed run = commitCmd(childProbe(L"--out caf\\xE9\\xA0! --exit 2"));
  // Bytes above 0x7F depend on the code page, so the expected text is converted the same way and
  // holds on a machine with any ANSI code page.
  const std::wstring line = wstr("caf\xE9\xA0!", CP_ACP);
  EXPECT_EQ(run.info.back(), line);
  EXPECT_NE(run.failure.find(L"Output: " + line + L"\n"), std::wstring::npos);
}

// The code is shown as a signed 32-bit number: 0xC0000005 becomes -1073741819 and 0xFFFFFFFF
// becomes -1. 3011 sits right after a reboot code and must fail like any other. Unlike the log,
// the message keeps the output's line breaks.
TEST(CmdAction, OtherExitCodesFailWithTheWholeOutput) {
  const struct {
    std::wstring arguments;
    int code;
    std::wstring output;
  } cases[] = {
      {L"--out one\\r\\ntwo --exit 1", 1, L"one\r\ntwo"},
      {L"--exit 0xC0000005", -1073741819, L""},
      {L"--err \\n --exit 0xFFFFFFFF", -1, L"\n"},
      {L"--exit 3011", 3011, L""},
  };
  for (const auto& c : cases) {
    const std::wstring command = childProbe(c.arguments);
    const Committed run = commitCmd(command);
    EXPECT_EQ(run.failure, formatString(L"Command %s failed with code %d. Output: %s\n", cmdDisplayForm(command),
                                        c.code, c.output));
    EXPECT_TRUE(run.actions.empty());
  }
}

// These two codes count as success. Each must lead to exactly one ScheduleReboot action, and the
// real session behind the recorder must then report a pending reboot.
TEST(CmdAction, RebootCodesScheduleARebootAndSucceed) {
  for (const int code : {1703, 3010}) {
    TestPackage package;
    RecordingSession session(package.session());
    EXPECT_EQ(commit(session, childProbe(L"--exit " + std::to_wstring(code)), L"Installing drivers"), L"");
    EXPECT_EQ(session.actions, Lines{L"ScheduleReboot"});
    EXPECT_TRUE(MsiGetMode(package.session(), MSIRUNMODE_REBOOTATEND));
    EXPECT_EQ(package.texts(INSTALLMESSAGE_INFO).back(), L"Action 'Installing drivers' request a reboot");
  }
}

TEST(CmdAction, TheRebootLineShowsTheTextMasked) {
  TestPackage package;
  RecordingSession session(package.session());
  EXPECT_EQ(commit(session, childProbe(L"--exit 3010"), L"Installing -password=s3cret now"), L"");
  EXPECT_EQ(package.texts(INSTALLMESSAGE_INFO).back(), L"Action 'Installing -password=* now' request a reboot");
}

// A session whose installer refuses to run actions.
class RefusingSession : public vmsi {
 public:
  explicit RefusingSession(MSIHANDLE session) : vmsi(session, false) {}
  // The action holds the session as a vmsi reference, so its DoAction call arrives here.
  void DoAction(const std::wstring& name) override {
    throw vexception(L"DoAction(" + name + L") refused", VLOC("RefusingSession::DoAction"));
  }
};

// The refusal comes out of Commit with its message unchanged. "Output:" is the last line logged,
// so the reboot notice must be written only after DoAction has succeeded.
TEST(CmdAction, RefusedRebootFailsTheAction) {
  TestPackage package;
  RefusingSession session(package.session());
  try {
    Action::CreateAction(L"Cmd", childProbe(L"--exit 3010"), L"Installing drivers", true)->Commit(session);
    ADD_FAILURE() << "committed";
  } catch (const vexception& e) {
    EXPECT_EQ(e.message(), L"DoAction(ScheduleReboot) refused");
  }
  EXPECT_EQ(package.texts(INSTALLMESSAGE_INFO).back(), L"Output:");
}

// Covers a value after an equals sign and one after a space, quoted and bare, and longer option
// names that end in a password word. In the last case the rest of the line is hidden too, "-x"
// included.
TEST(CmdAction, ExecuteLineHidesPasswordsTheChildReceives) {
  const struct {
    std::wstring arguments;
    std::wstring shown;
  } cases[] = {
      {L"--cmdline -password=\"s3cret\" -x", L" --cmdline \"-password=* -x"},
      {L"--cmdline -passwd \"s3cret\" -x", L" --cmdline -passwd * -x"},
      {L"--cmdline --db-password=s3cret -x", L" --cmdline \"--db-password=* -x"},
      {L"--cmdline -database-user-password s3cret -x", L" --cmdline -database-user-password *"},
  };
  for (const auto& c : cases) {
    const std::wstring command = childProbe(c.arguments);
    const Committed run = commitCmd(command);
    // Three lines are expected: Execute, the heading and the command line the child printed. The
    // last one proves that masking changes the log and not what is run.
    ASSERT_EQ(run.info.size(), 3u);
    EXPECT_EQ(run.info[0], L"Execute  " + quoteArgument(childProbePath()) + c.shown);
    EXPECT_EQ(run.info[2], command) << "the child gets the line as it stands";
  }
}

TEST(CmdAction, WorkingDirectoryPieceIsTheChildsDirectory) {
  ScratchFolder folder;
  // The path follows a comma as the second piece, so it must not contain a comma itself.
  const Committed run = commitCmd(childProbe(L"--cwd") + L"," + folder.path());
  EXPECT_EQ(run.info.back(), folder.path());
}

// A program that cannot start is shown in the failure as its Execute line shows it.
TEST(CmdAction, AFailedStartShowsTheExecuteLinesDisplayForm) {
  ScratchFolder folder;
  const std::wstring program = L"\"" + (folder / L"absent.exe") + L"\"";
  for (const std::wstring arguments : {L" --db-password s3cret -v", L" --passwd \"s3cret\" -v", L" /Pwd:s3cret"}) {
    TestPackage package;
    RecordingSession session(package.session());
    const std::wstring failure = commit(session, program + arguments);
    const std::wstring shown = cmdDisplayForm(program + arguments);
    EXPECT_NE(failure.find(L" at CreateProcess '" + shown + L"'"), std::wstring::npos) << cstr(failure, CP_ACP);
    EXPECT_EQ(package.texts(INSTALLMESSAGE_INFO), Lines{L"Execute  " + shown});
    EXPECT_EQ(failure.find(L"s3cret"), std::wstring::npos) << cstr(failure, CP_ACP);
  }
}

TEST(CmdAction, ProgramThatCannotStartFailsTheAction) {
  ScratchFolder folder;
  TestPackage package;
  RecordingSession session(package.session());
  // Quoted because the scratch path may contain spaces. The password is there to show that the
  // failure text is masked as well.
  const std::wstring failure = commit(session, L"\"" + (folder / L"absent.exe") + L"\" -password=s3cret");
  EXPECT_NE(failure.find(L"at CreateProcess '"), std::wstring::npos) << cstr(failure, CP_ACP);
  EXPECT_EQ(failure.find(L"s3cret"), std::wstring::npos);
  // No child ran, so not even the "Output:" heading is written.
  EXPECT_EQ(package.texts(INSTALLMESSAGE_INFO).size(), 1u) << "only the Execute line";
}

TEST(CmdAction, LongOutputArrivesWholeWhateverItsChunks) {
  ScratchFolder folder;
  std::string content;
  size_t lines = 0;
  for (; content.size() < 300000; ++lines) content += "line " + std::to_string(lines) + (lines % 3 ? "\r\n" : "\n");
  std::ofstream(std::filesystem::path(folder / L"big.txt"), std::ios::binary) << content;
  // Exit code 7 makes the action fail, because the failure message is what carries the complete
  // output. The working directory lets the command name the file without a path.
  const Committed run = commitCmd(L"cmd.exe /c type big.txt & exit 7," + folder.path());
  // The two extra lines are Execute and "Output:"; the final line end must not add an empty one.
  // Checked first because the next line reads by index.
  ASSERT_EQ(run.info.size(), lines + 2);
  EXPECT_EQ(run.info[2], L"line 0");
  EXPECT_EQ(run.info.back(), L"line " + std::to_wstring(lines - 1));
  EXPECT_NE(run.failure.find(L"Output: " + wstr(content, CP_ACP) + L"\n"), std::wstring::npos);
}

// A child that starts a process inheriting its output (a server, say) and ends: what it
// wrote is logged, and the action goes on to its exit code while that process still holds
// the pipe. A write of no bytes ends nothing: the output after it still comes.
TEST(CmdAction, TheChildsEndEndsTheOutputAndAnEmptyWriteDoesNot) {
  const Committed held = commitCmd(childProbe(grandchildArguments(L"first", L"last")));
  EXPECT_EQ(held.failure, L"");
  ASSERT_EQ(held.info.size(), 5u);
  EXPECT_EQ(Lines(held.info.begin() + 1, held.info.end()),
            (Lines{L"Output:", L"first", held.info[3], L"last"}));
  EXPECT_TRUE(grandchildStillRuns(held.info)) << "the action waited for the grandchild to end";
  const Committed empty = commitCmd(childProbe(L"--out before\\n --empty-write --out after --exit 1"));
  EXPECT_EQ(Lines(empty.info.begin() + 1, empty.info.end()), (Lines{L"Output:", L"before", L"after"}));
  EXPECT_NE(empty.failure.find(L"Output: before\nafter\n"), std::wstring::npos) << cstr(empty.failure, CP_ACP);
}

// A child writes its output without an OVERLAPPED block, which a handle opened for
// overlapped input and output does not allow once another process shares it (a server the
// child started): each write larger than the pipe holds must wait for the action's reading
// and complete whole, and the child's last line still comes.
TEST(CmdAction, AChildsLargeWritesBesideAServerCompleteWhole) {
  const std::wstring server = L"--grandchild \"--hold 60000\" ";
  for (const wchar_t* option : {L"--out-block", L"--err-block"}) {
    const Committed run = commitCmd(childProbe(server + option + L" 0x300000 " + option + L" 0x300000 --out end"));
    EXPECT_TRUE(grandchildStillRuns(run.info));
    Lines reports;
    // A report follows the letters of its block on their line.
    for (const std::wstring& line : run.info) {
      const size_t report = line.find(L"block=");
      if (report != std::wstring::npos) reports.push_back(line.substr(report));
      if (line == L"end") reports.push_back(line);
    }
    EXPECT_EQ(reports, (Lines{L"block=ok", L"block=ok", L"end"})) << cstr(option, CP_ACP);
  }
}

// Each line as its length and first and last characters, so that long lines fail readably.
std::vector<std::string> shapes(const Lines& lines) {
  // 65535 times "a" becomes "65535:a..a", and an empty line is just "0".
  std::vector<std::string> out;
  for (const std::wstring& line : lines)
    out.push_back(std::to_string(line.size()) + (line.empty() ? "" : ":" + cstr(line.substr(0, 1), CP_ACP) + ".." +
                                                                    cstr(line.substr(line.size() - 1), CP_ACP)));
  return out;
}

// The lines and the whole text do not depend on where the reads cut the output.
TEST(LogChildOutput, SameLinesAcrossReadBoundaries) {
  std::string bytes = std::string(65535, 'a') + "\r\n" + std::string(65536, 'b') + "\r" + std::string(10, 'c') + "\n\n";
  bytes += std::string(1, '\0') + "after nul\r\nlast";
  for (const bool overlapped : {true, false}) {
    std::unique_ptr<Con::Pipe> reader, writer;
    Con::createPipePair(reader, writer, false, overlapped);
    FunctionThread writing([&] {
      for (size_t at = 0; at < bytes.size(); at += 1000)
        writer->write(bytes.data() + at, DWORD(std::min<size_t>(1000, bytes.size() - at)), true);
      writer->close();
      return DWORD(0);
    });
    TestPackage package;
    vmsi session(package.session(), false);
    EXPECT_EQ(logChildOutput(*reader, nullptr, session), bytes);
    // The line that starts with a NUL is logged as the empty text it shows, which the
    // installer writes field by field.
    EXPECT_EQ(shapes(package.texts(INSTALLMESSAGE_INFO)),
              shapes({L"Output:", std::wstring(65535, L'a'), std::wstring(65536, L'b'), std::wstring(10, L'c'), L"1:  ",
                      L"last"}));
  }
}

// Written from a thread of its own: the pipe holds no data until it is read.
class PipeWriter {
 public:
  PipeWriter(Con::Pipe& pipe, std::vector<std::string> chunks)
      : chunks_(std::move(chunks)), thread_([this, &pipe] {
          for (const std::string& chunk : chunks_) pipe.write(chunk.data(), DWORD(chunk.size()), true);
          pipe.close();
          return DWORD(0);
        }) {}

 private:
  std::vector<std::string> chunks_;
  FunctionThread thread_;
};

// Reads that deliver the chunks given, an empty one as a read of no bytes: what a child's
// writes of no bytes look like to the reader on Windows.
class ScriptedReads {
 public:
  explicit ScriptedReads(std::vector<std::string> reads) : reads_(std::move(reads)) {}
  bool done() const { return next_ == reads_.size(); }
  // The bytes of the chunks not read yet.
  DWORD left() const {
    size_t count = 0;
    for (size_t n = next_; n < reads_.size(); ++n) count += reads_[n].size();
    return DWORD(count);
  }
  DWORD next(void* buffer, DWORD size) {
    const std::string& chunk = reads_[next_++];
    const DWORD count = DWORD(std::min<size_t>(size, chunk.size()));
    std::memcpy(buffer, chunk.data(), count);
    return count;
  }

 private:
  std::vector<std::string> reads_;
  size_t next_ = 0;
};

// A pipe whose reads are scripted, and then the end.
class ScriptedPipe : public Con::Pipe {
 public:
  explicit ScriptedPipe(std::vector<std::string> reads) : reads_(std::move(reads)) { finished_ = false; }
  DWORD read(void* buffer, DWORD size, bool) override {
    finished_ = reads_.done();
    return finished_ ? 0 : reads_.next(buffer, size);
  }

 private:
  ScriptedReads reads_;
};

// Reads of no bytes come between reads of output; reading goes on until the pipe has ended.
TEST(LogChildOutput, AReadOfNoBytesIsNoEnd) {
  struct Case {
    std::vector<std::string> reads;
    std::string output;
  } cases[] = {
      {{"one\r\n", "", "two"}, "one\r\ntwo"},
      {{"", "", "x\n"}, "x\n"},
      {{"a", "", "b", ""}, "ab"},
  };
  for (const Case& c : cases) {
    ScriptedPipe pipe(c.reads);
    TestPackage package;
    vmsi session(package.session(), false);
    EXPECT_EQ(logChildOutput(pipe, nullptr, session), c.output);
    EXPECT_TRUE(pipe.finished());
  }
}

// An overlapped pipe whose reads, once the child has ended, deliver the chunks given (an
// empty one as a read of no bytes) and count all of them as held by the pipe.
class ScriptedDrainPipe : public Con::OverlappedPipe {
 public:
  ScriptedDrainPipe(const Con::OverlappedPipe& real, std::vector<std::string> reads)
      : Con::OverlappedPipe(real), reads_(std::move(reads)) {}
  DWORD unreadBytes() const override { return reads_.left(); }
  DWORD read(void* buffer, DWORD size, bool) override { return reads_.done() ? 0 : reads_.next(buffer, size); }

 private:
  ScriptedReads reads_;
};

// The child has ended: a read of no bytes (its write of none) ends not the reading of what
// the pipe held; a long run of such reads ends it all the same, so it cannot spin.
TEST(LogChildOutput, AReadOfNoBytesAfterTheChildEndedIsNoEnd) {
  std::vector<std::string> manyEmpty(1000, "");
  manyEmpty.push_back("late");
  struct Case {
    std::vector<std::string> reads;
    std::string output;
  } cases[] = {
      {{"", "tail"}, "tail"},
      {{"a", "", "", "b"}, "ab"},
      {{"", "x\n", "", "y"}, "x\ny"},
      {manyEmpty, ""},
  };
  std::unique_ptr<Con::Pipe> reader, writer;
  Con::createPipePair(reader, writer, false, true);
  // A child that has ended: its handle is signalled.
  const VHandle child(CreateEventW(nullptr, TRUE, TRUE, nullptr));
  for (const Case& c : cases) {
    ScriptedDrainPipe pipe(dynamic_cast<Con::OverlappedPipe&>(*reader), c.reads);
    TestPackage package;
    vmsi session(package.session(), false);
    EXPECT_EQ(logChildOutput(pipe, child.get(), session), c.output);
  }
}

// Reads of at most 64 KiB, as a child's output comes.
std::vector<std::string> readsOf(const std::string& output) {
  std::vector<std::string> reads;
  for (size_t at = 0; at < output.size(); at += 0x10000) reads.push_back(output.substr(at, 0x10000));
  return reads;
}

// A line without end would be held whole until its break: a line longer than a piece is
// logged in pieces of that length, the last one holding the rest; the output is kept whole.
TEST(LogChildOutput, ALineLongerThanAPieceIsLoggedInPieces) {
  const size_t piece = childOutputLinePiece;
  struct Case {
    std::string output;
    Lines lines;
  } cases[] = {
      {std::string(2 * piece + piece / 2, 'a') + "\r\nnext",
       {std::wstring(piece, L'a'), std::wstring(piece, L'a'), std::wstring(piece / 2, L'a'), L"next"}},
      {std::string(piece, 'b') + "\n", {std::wstring(piece, L'b')}},
      {"x\n" + std::string(piece + 1, 'c'), {L"x", std::wstring(piece, L'c'), L"c"}},
  };
  for (const Case& c : cases) {
    ScriptedPipe pipe(readsOf(c.output));
    TestPackage package;
    vmsi session(package.session(), false);
    EXPECT_TRUE(logChildOutput(pipe, nullptr, session) == c.output);
    Lines expected{L"Output:"};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(shapes(package.texts(INSTALLMESSAGE_INFO)), shapes(expected));
  }
}

// The output kept for a failure message stops at 16 MiB, as the impersonation client's
// does; every line still reaches the log.
TEST(LogChildOutput, KeepsTheFirst16MiBAndLogsEveryLine) {
  constexpr size_t kLine = 1024, kLines = 17 * 1024;
  std::string output;
  for (size_t n = 0; n < kLines; ++n) {
    std::string line = std::to_string(n);
    line.resize(kLine - 2, '.');
    output += line + "\r\n";
  }
  // Written in large pieces: each write is a round trip through Wine's server.
  std::unique_ptr<Con::Pipe> reader, writer;
  Con::createPipePair(reader, writer, false, true);
  const PipeWriter writing(*writer, readsOf(output));
  TestPackage package;
  vmsi session(package.session(), false);
  const std::string kept = logChildOutput(*reader, nullptr, session);
  EXPECT_TRUE(kept == output.substr(0, size_t(16) << 20)) << kept.size();
  const Lines logged = package.texts(INSTALLMESSAGE_INFO);
  ASSERT_EQ(logged.size(), kLines + 1);
  EXPECT_EQ(logged.back(), wstr(output.substr(output.size() - kLine, kLine - 2), CP_ACP));
}

}  // namespace
