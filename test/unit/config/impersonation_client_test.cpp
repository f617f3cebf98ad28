// The impersonation client against the substitute service: the request as the service
// receives it, the child's two streams, the service's answers, dropped and closed
// connections, the output limit, standard input and the stop of a read.
#include <windows.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ImpersonationTestSupport.h"
#include "runtime/LogManager.h"
#include "runtime/Strings.h"
#include "srvclient/SIDClient.h"
#include "support/PipeTestSupport.h"
#include "support/ThreadTestSupport.h"

namespace {

using RunTime::SIDClient;
using RunTime::Sid;

constexpr wchar_t reconnectLine[] = L"Tevra impersonation pipe communication error: ";

// execute as the module's callers make it, in `directory`.
HANDLE run(SIDClient& client, const std::wstring& commandLine, const std::wstring& directory = L"C:\\",
           bool forwardInput = false) {
  return client.execute(Sid::localSystem(), false, L"", commandLine, directory, L"", forwardInput, false, false, true,
                        false);
}

bool letters(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] != char('a' + i % 26)) return false;
  return true;
}

TEST(ImpersonationClient, RunsTheCommandWithBothStreamsAndTheRequestAsTheServiceSeesIt) {
  SubstituteService service;
  ScratchFolder directory;
  const std::wstring command = childCommand(L"--out out1\\r\\nout2 --err err1 --exit 7");
  SIDClient client;
  const VHandle process(run(client, command, directory.path()));
  std::string output, error;
  OutputSink sink;
  EXPECT_TRUE(client.readOutput(output, error, sink));
  EXPECT_EQ(output, "out1\r\nout2");
  EXPECT_EQ(error, "err1");
  EXPECT_EQ(sink.endings().size(), 2u);
  EXPECT_EQ(exitCodeOf(process.get()), 7u);

  EXPECT_EQ(service.recorded("sid"), std::vector<std::string>{"S-1-5-18"});
  EXPECT_EQ(service.recorded("flags"), std::vector<std::string>{"2"});
  EXPECT_EQ(service.recorded("header"),
            std::vector<std::string>{"pid=" + std::to_string(GetCurrentProcessId()) +
                                     " thread=" + std::to_string(GetCurrentThreadId()) + " option=0"});
  EXPECT_EQ(service.recorded("application"), std::vector<std::string>{"(none)"});
  EXPECT_EQ(service.recorded("command"), std::vector<std::string>{narrowText(command)});
  EXPECT_EQ(service.recorded("directory"), std::vector<std::string>{narrowText(directory.path())});
  EXPECT_EQ(service.recorded("environment"), std::vector<std::string>{"0"});
}

TEST(ImpersonationClient, SendsTheApplicationTheOptionsAndTheEnvironment) {
  SubstituteService service;
  const std::wstring environment(L"TEVRA_A=1\0TEVRA_B=2\0\0", 22);
  SIDClient client;
  const VHandle process(client.execute(Sid::localSystem(), true, buildProgram(L"child-probe.exe"),
                                       L"child --exit 3", L"C:\\", environment, false, true, true, true, true));
  std::string output, error;
  OutputSink sink;
  EXPECT_TRUE(client.readOutput(output, error, sink));
  EXPECT_EQ(exitCodeOf(process.get()), 3u);
  EXPECT_EQ(service.recorded("flags"), std::vector<std::string>{"7"});
  EXPECT_EQ(service.recorded("application"), std::vector<std::string>{narrowText(buildProgram(L"child-probe.exe"))});
  EXPECT_EQ(service.recorded("environment"), std::vector<std::string>{"22"});
  ASSERT_EQ(service.recorded("header").size(), 1u);
  EXPECT_NE(service.recorded("header")[0].find(" option=1"), std::string::npos);
}

// What the service answers decides; a bad answer fails execute with the answer's error and
// never hangs. Answers that break the exchange itself cost one reconnect.
TEST(ImpersonationClient, AnswersOfTheService) {
  struct Case {
    const wchar_t* options;
    const wchar_t* failure;  // null: the command runs
    size_t reconnects;
  } cases[] = {
      {L"--fail \"No such account\"", L"No such account", 0},
      {L"--fail-header \"Impersonation refused\"", L"Impersonation refused", 0},
      {L"--answer-size 6", L"Invalid answer from server: (abc)", 0},
      {L"--answer-size 10", L"Invalid answer from server: (abcde)", 0},
      {L"--answer-status 0", L"Invalid answer from server: ()", 0},
      {L"--short-answer", L"Completed only 2 of 4 bytes", 1},
      {L"--answer-status 7", nullptr, 0},
  };
  for (const Case& c : cases) {
    LogCapture log;
    SubstituteService service(c.options);
    SIDClient client;
    HANDLE process = nullptr;
    const std::wstring failure = failureOf([&] { process = run(client, childCommand(L"--exit 5")); }).message;
    if (c.failure) {
      EXPECT_EQ(failure, c.failure) << c.options;
    } else {
      EXPECT_EQ(failure, L"") << c.options;
      const VHandle owned(process);
      EXPECT_EQ(exitCodeOf(owned.get()), 5u) << c.options;
    }
    EXPECT_EQ(log.count(LogInfo, reconnectLine), c.reconnects) << c.options;
  }
}

TEST(ImpersonationClient, ADroppedConnectionCostsOneReconnectAndTheCommandStillRuns) {
  LogCapture log;
  SubstituteService service(L"--drop-once");
  SIDClient client;
  const VHandle process(run(client, childCommand(L"--out ran")));
  std::string output, error;
  OutputSink sink;
  EXPECT_TRUE(client.readOutput(output, error, sink));
  EXPECT_EQ(output, "ran");
  EXPECT_EQ(exitCodeOf(process.get()), 0u);
  ASSERT_EQ(log.count(LogInfo, reconnectLine), 1u);
  EXPECT_EQ(log.count(LogInfo, L". Trying to reconnect again."), 1u);
  EXPECT_EQ(service.recorded("connection").size(), 2u);
  EXPECT_EQ(service.recorded("dropped").size(), 1u);
  EXPECT_EQ(service.recorded("command").size(), 1u);
}

// The connection outlives a client; one that the service has closed since is made anew by
// the first write, without an error.
TEST(ImpersonationClient, TheConnectionIsKeptAndMadeAnewWhenTheServiceClosedIt) {
  struct Case {
    const wchar_t* options;
    size_t connections;
  } cases[] = {{L"", 1}, {L"--close-each", 3}};
  for (const Case& c : cases) {
    LogCapture log;
    SubstituteService service(c.options);
    for (int i = 0; i < 3; ++i) {
      SIDClient client;
      const VHandle process(run(client, childCommand(L"--exit 0")));
      EXPECT_EQ(exitCodeOf(process.get()), 0u);
    }
    EXPECT_EQ(service.recorded("connection").size(), c.connections) << c.options;
    EXPECT_EQ(service.recorded("command").size(), 3u) << c.options;
    EXPECT_EQ(log.count(LogInfo, reconnectLine), 0u) << c.options;
  }
}

TEST(ImpersonationClient, WithoutAServiceExecuteFailsNamingThePipe) {
  ConfigurationValues config;
  const std::wstring name = L"tevra-test-absent-" + RunTime::newGuidString(true);
  config.setText(L"KDX_pipe", name);
  ImpersonationChannel::drop();
  LogCapture log;
  SIDClient client;
  const Failure failure = failureOf([&] { run(client, childCommand(L"")); });
  EXPECT_TRUE(failure.thrown);
  EXPECT_NE(failure.message.find(L"Unable to connect to pipe \\\\.\\pipe\\" + name), std::wstring::npos)
      << failure.message.c_str();
  EXPECT_EQ(log.count(LogInfo, reconnectLine), 1u);
  ImpersonationChannel::drop();
}

TEST(ImpersonationClient, WithoutKdxPipeTheBuiltInNameServes) {
  ConfigurationValues config;
  config.remove(L"KDX_pipe");
  EXPECT_EQ(ImpersonationChannel::pipeName(), L"\\\\.\\pipe\\KDX_pipe {110D2F0F-F073-4021-AB73-C7886FB9BD1E}");
  config.setText(L"KDX_pipe", L"elsewhere");
  EXPECT_EQ(ImpersonationChannel::pipeName(), L"\\\\.\\pipe\\elsewhere");
}

// Long output of both streams, read to the end of each whichever ends first.
struct LongOutput {
  const char* name;
  const wchar_t* arguments;
  size_t kept;          // bytes of output and error together
  const char* error;    // the error as read; null: letters, like the output
  bool errorEndsFirst;  // else the two end in either order
};

// The case's name stands for it in the names of the tests.
void PrintTo(const LongOutput& c, std::ostream* out) { *out << c.name; }

class BothStreams : public ::testing::TestWithParam<LongOutput> {};

TEST_P(BothStreams, AreReadToTheirEnds) {
  const LongOutput& c = GetParam();
  SubstituteService service;
  SIDClient client;
  const VHandle process(run(client, childCommand(c.arguments)));
  std::string output, error;
  OutputSink sink;
  EXPECT_TRUE(client.readOutput(output, error, sink));
  EXPECT_EQ(output.size() + error.size(), c.kept);
  EXPECT_TRUE(letters(output));
  if (c.error) {
    EXPECT_EQ(error, c.error);
  } else {
    EXPECT_TRUE(letters(error));
  }
  if (c.errorEndsFirst) {
    EXPECT_EQ(sink.endings(), (std::vector<const std::string*>{&error, &output}));
  } else {
    EXPECT_EQ(sink.endings().size(), 2u);
  }
  EXPECT_EQ(exitCodeOf(process.get()), 0u);
}

// 20 MiB in all: the first 16 MiB of output and error together are kept, the rest is read
// and dropped, and the child is never held up on a full pipe. A child that closes its
// standard error early is still read to the end of its output.
INSTANTIATE_TEST_SUITE_P(ImpersonationClient, BothStreams,
                         ::testing::Values(LongOutput{"KeepsTheFirst16MiBAndDrainsTheRest",
                                                      L"--out-bytes 0xC00000 --err-bytes 0x800000 --exit 0",
                                                      size_t(SIDClient::defaultOutputLimit), nullptr, false},
                                           LongOutput{"AChildThatClosesStandardErrorEarlyIsReadToItsEnd",
                                                      L"--err early --close-err --out-bytes 0x100000",
                                                      0x100000 + 5, "early", true}));

// A child that waits for its standard input: reading stops at the stop event and the time
// limit, and goes on to the end once the input is closed.
TEST(ImpersonationClient, ReadingStopsAtTheStopEventAndTheTimeLimit) {
  SubstituteService service;
  SIDClient client;
  const VHandle process(run(client, childCommand(L"--out waiting --stdin --out done")));
  std::string output, error;
  OutputSink sink;
  VEvent stop(true, true);
  EXPECT_FALSE(client.readOutput(output, error, sink, stop.handle()));
  EXPECT_FALSE(client.readOutput(output, error, sink, nullptr, 200));
  client.closeInput();
  EXPECT_TRUE(client.readOutput(output, error, sink));
  EXPECT_NE(output.find("done"), std::string::npos);
  EXPECT_EQ(exitCodeOf(process.get()), 0u);
}

// A reader whose wait ends by the stop event or the time limit just after the read of one
// of its streams has completed: the race that a real wait meets now and then.
class StoppedAfterARead : public SIDClient {
 public:
  StoppedAfterARead(DWORD stream, bool stopEvent) : stream_(stream), stopEvent_(stopEvent) {}

 protected:
  DWORD waitForOutput(DWORD count, const HANDLE* handles, DWORD) override {
    EXPECT_EQ(WaitForSingleObject(handles[stream_], 30000), WAIT_OBJECT_0);
    // The stop event is the last handle.
    return stopEvent_ ? WAIT_OBJECT_0 + count - 1 : WAIT_TIMEOUT;
  }

 private:
  DWORD stream_;
  bool stopEvent_;
};

// Stopped or out of time, the reader keeps the bytes of a read that had completed.
TEST(ImpersonationClient, AStoppedReadingKeepsTheBytesOfACompletedRead) {
  struct Case {
    const char* name;
    std::wstring arguments;
    DWORD stream;  // 0 output, 1 error
    bool stopEvent;
    std::string output, error;
  } cases[] = {
      {"output, stopped", L"--out ready --stdin", 0, true, "ready", ""},
      {"output, out of time", L"--out ready --stdin", 0, false, "ready", ""},
      {"error, stopped", L"--err oops --stdin", 1, true, "", "oops"},
      {"error, out of time", L"--err oops --stdin", 1, false, "", "oops"},
  };
  SubstituteService service;
  for (const Case& c : cases) {
    StoppedAfterARead client(c.stream, c.stopEvent);
    const VHandle process(run(client, childCommand(c.arguments)));
    std::string output, error;
    OutputSink sink;
    VEvent stop(true, false);
    EXPECT_FALSE(client.readOutput(output, error, sink, stop.handle(), 30000)) << c.name;
    EXPECT_EQ(output, c.output) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
    client.closeInput();
    EXPECT_EQ(exitCodeOf(process.get()), 0u) << c.name;
  }
}

// Replaces this process's standard input for the test's scope.
class StandardInput {
 public:
  StandardInput() : saved_(GetStdHandle(STD_INPUT_HANDLE)) {
    HANDLE read = nullptr, write = nullptr;
    EXPECT_TRUE(CreatePipe(&read, &write, nullptr, 0));
    read_.reset(read);
    write_.reset(write);
    SetStdHandle(STD_INPUT_HANDLE, read);
  }
  ~StandardInput() { SetStdHandle(STD_INPUT_HANDLE, saved_); }
  void write(const std::string& bytes) {
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(write_.get(), bytes.data(), DWORD(bytes.size()), &written, nullptr));
  }
  void close() { write_.reset(); }

 private:
  HANDLE saved_;
  VHandle read_, write_;
};

TEST(ImpersonationClient, ForwardsStandardInputToTheChild) {
  SubstituteService service;
  StandardInput input;
  input.write("line one\r\nline two");
  input.close();
  SIDClient client;
  const VHandle process(run(client, childCommand(L"--stdin"), L"C:\\", true));
  std::string output, error;
  OutputSink sink;
  EXPECT_TRUE(client.readOutput(output, error, sink));
  EXPECT_EQ(output, "line one\r\nline two");
  EXPECT_EQ(exitCodeOf(process.get()), 0u);
}

// The input thread still waits for this process's input when the client goes: it is ended,
// and the client's destruction reports nothing.
TEST(ImpersonationClient, DestroyingTheClientEndsAWaitingInputThread) {
  SubstituteService service;
  StandardInput input;
  LogCapture log;
  {
    SIDClient client;
    const VHandle process(run(client, childCommand(L"--out x"), L"C:\\", true));
    std::string output, error;
    OutputSink sink;
    EXPECT_TRUE(client.readOutput(output, error, sink));
    EXPECT_EQ(exitCodeOf(process.get()), 0u);
  }
  EXPECT_EQ(log.count(LogError, L"SIDClient error"), 0u);
  EXPECT_EQ(log.count(LogError, L"Thread fatal error"), 0u);
}

}  // namespace
