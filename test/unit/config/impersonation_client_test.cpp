// The impersonation client against the substitute service: the request as the service
// receives it, the child's two streams, the service's answers, dropped and closed
// connections, the output limit, standard input and the stop of a read.
#include <windows.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ImpersonationTestSupport.h"
#include "pipe/AnswerTransfer.h"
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
// never hangs. An answer to the command that breaks the exchange is final too: the service
// may have started the command.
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
      {L"--short-answer", L"Completed only 2 of 4 bytes", 0},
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

// The service took the command (and started it) but the connection broke before its
// handle arrived: execute fails, and the command is not sent again.
TEST(ImpersonationClient, AFailureAfterTheCommandWasSentIsNotRetried) {
  LogCapture log;
  SubstituteService service(L"--break-after-count");
  SIDClient client;
  const Failure failure = failureOf([&] { run(client, childCommand(L"--exit 5")); });
  EXPECT_EQ(failure.message, L"Completed only 0 of 8 bytes");
  EXPECT_EQ(service.recorded("command").size(), 1u);
  EXPECT_EQ(log.count(LogInfo, reconnectLine), 0u);
}

// A handle that is none, one of this process's pseudo-handles, a handle of this process
// itself or one that is no process at all is refused; the handle is left open.
TEST(ImpersonationClient, AnAnswerThatIsNoOtherProcessIsRefused) {
  const VHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  const VHandle self(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, GetCurrentProcessId()));
  struct Case {
    const char* name;
    uint32_t value;
  } cases[] = {
      {"none", 0},
      {"this process's pseudo-handle", 0xFFFFFFFFu},
      {"this thread's pseudo-handle", 0xFFFFFFFEu},
      {"an event of this process", uint32_t(uintptr_t(event.get()))},
      {"a handle of this process itself", uint32_t(uintptr_t(self.get()))},
  };
  for (const Case& c : cases) {
    SubstituteService service(formatString(L"--answer-handle 0x%X", unsigned(c.value)));
    SIDClient client;
    const Failure failure = failureOf([&] { run(client, childCommand(L"--exit 5")); });
    EXPECT_EQ(failure.message, formatString(L"Invalid answer from server: (process handle %X)", unsigned(c.value)))
        << c.name;
  }
  DWORD flags = 0;
  EXPECT_TRUE(GetHandleInformation(event.get(), &flags)) << "the event is still open";
  EXPECT_TRUE(GetHandleInformation(self.get(), &flags)) << "the process handle is still open";
}

// A service that never answers: the call fails once the time limit has passed, naming the
// pipe, without a second attempt.
TEST(ImpersonationClient, AServiceThatNeverAnswersFailsTheCallAtTheTimeLimit) {
  ConfigurationValues config;
  config.setDword(L"PipeAnswerTimeout", 300);
  LogCapture log;
  SubstituteService service(L"--silent");
  SIDClient client;
  const Failure failure = failureOf([&] { run(client, childCommand(L"--exit 5")); });
  EXPECT_NE(failure.message.find(L"(Error code 1460) at waiting for the service on " + service.pipeName()),
            std::wstring::npos)
      << failure.message.c_str();
  EXPECT_EQ(service.recorded("silent").size(), 1u);
  EXPECT_EQ(log.count(LogInfo, reconnectLine), 0u);
}

TEST(ImpersonationClient, TheTimeLimitIsTheConfiguredOneOrAMinute) {
  ConfigurationValues config;
  struct Case {
    long long configured;  // -1: none, -2: a text in its place
    DWORD limit;
  } cases[] = {{-1, 60000}, {-2, 60000}, {0, 60000}, {250, 250}, {120000, 120000}};
  for (const Case& c : cases) {
    if (c.configured == -1) config.remove(L"PipeAnswerTimeout");
    else if (c.configured == -2) config.setText(L"PipeAnswerTimeout", L"250");
    else config.setDword(L"PipeAnswerTimeout", DWORD(c.configured));
    EXPECT_EQ(Con::answerTimeLimit(registry::configurationKey), c.limit) << c.configured;
  }
}

// A count beyond what its answer can hold is refused before anything is read, one short of
// what the service sent is refused after it, and the connection is dropped: the next call
// starts clean on a new one.
TEST(ImpersonationClient, ACountBeyondItsAnswerIsRefusedAndTheNextCallStartsClean) {
  struct Case {
    const wchar_t* options;
    const wchar_t* failure;
    const wchar_t* nextFailure;  // null: the next command runs
  } cases[] = {
      {L"--answer-count 0xFFFFFFFF", L"Invalid answer from server: (status 1 with 4294967295 bytes)", nullptr},
      {L"--answer-count 0x7FFFFFF0", L"Invalid answer from server: (status 1 with 2147483632 bytes)", nullptr},
      {L"--answer-count 0x10000000", L"Invalid answer from server: (status 1 with 268435456 bytes)", nullptr},
      {L"--fail Refused --answer-count 0x1000000",
       L"Invalid answer from server: (status FFFFFFFF with 16777216 bytes)", L"Refused"},
      {L"--fail-empty", L"The impersonation service reported a failure without a text",
       L"The impersonation service reported a failure without a text"},
      {L"--answer-extra 8", L"Invalid answer from server: (status 1 with 8 bytes and 8 more)", nullptr},
  };
  for (const Case& c : cases) {
    SubstituteService service(c.options);
    {
      SIDClient client;
      EXPECT_EQ(failureOf([&] { run(client, childCommand(L"--exit 4")); }).message, c.failure) << c.options;
    }
    SIDClient client;
    HANDLE process = nullptr;
    const Failure next = failureOf([&] { process = run(client, childCommand(L"--exit 5")); });
    const VHandle owned(process);
    if (c.nextFailure) {
      EXPECT_EQ(next.message, c.nextFailure) << c.options;
    } else {
      EXPECT_EQ(next.message, L"") << c.options;
      EXPECT_EQ(exitCodeOf(owned.get()), 5u) << c.options;
    }
    EXPECT_EQ(service.recorded("connection").size(), 2u) << c.options;
  }
}

// Values that arrive two in one message, or one in two messages, are read all the same:
// the command runs once, without a reconnect.
TEST(ImpersonationClient, AnswersAreReadWhateverTheirMessageBoundaries) {
  for (const wchar_t* options : {L"--one-message", L"--split-values", L"--one-message --split-values"}) {
    LogCapture log;
    SubstituteService service(options);
    SIDClient client;
    HANDLE process = nullptr;
    EXPECT_EQ(failureOf([&] { process = run(client, childCommand(L"--exit 5")); }).message, L"") << options;
    const VHandle owned(process);
    if (owned.valid()) EXPECT_EQ(exitCodeOf(owned.get()), 5u) << options;
    EXPECT_EQ(service.recorded("command").size(), 1u) << options;
    EXPECT_EQ(log.count(LogInfo, reconnectLine), 0u) << options;
  }
}

// The connection broke between the request's first two integers: the new connection gets
// the request from its first integer on.
TEST(ImpersonationClient, AReconnectRestartsTheRequestFromItsFirstInteger) {
  LogCapture log;
  SubstituteService service(L"--close-after-first");
  SIDClient client;
  HANDLE process = nullptr;
  EXPECT_EQ(failureOf([&] { process = run(client, childCommand(L"--exit 5")); }).message, L"");
  const VHandle owned(process);
  if (owned.valid()) EXPECT_EQ(exitCodeOf(owned.get()), 5u);
  EXPECT_EQ(service.recorded("dropped").size(), 1u);
  EXPECT_EQ(service.recorded("first"), (std::vector<std::string>{"1", "1"}));
  EXPECT_EQ(service.recorded("flags"), std::vector<std::string>{"2"});
  EXPECT_EQ(service.recorded("command").size(), 1u);
  EXPECT_EQ(log.count(LogInfo, reconnectLine), 0u);
}

// Bytes that the service sends between two requests answer neither: the next request goes
// on a new connection, without a failure.
TEST(ImpersonationClient, BytesSentBetweenRequestsAreNotTakenForTheNextAnswer) {
  LogCapture log;
  SubstituteService service(L"--extra-after-exit");
  {
    SIDClient client;
    const VHandle process(run(client, childCommand(L"--stdin")));
    client.closeInput();
    std::string output, error;
    OutputSink sink;
    EXPECT_TRUE(client.readOutput(output, error, sink));
    EXPECT_EQ(exitCodeOf(process.get()), 0u);
  }
  for (int wait = 0; wait < 1000 && service.recorded("extra").empty(); ++wait) Sleep(10);
  ASSERT_EQ(service.recorded("extra").size(), 1u);
  SIDClient client;
  HANDLE process = nullptr;
  EXPECT_EQ(failureOf([&] { process = run(client, childCommand(L"--exit 5")); }).message, L"");
  const VHandle owned(process);
  if (owned.valid()) EXPECT_EQ(exitCodeOf(owned.get()), 5u);
  EXPECT_EQ(log.count(LogInfo, reconnectLine), 0u);
  EXPECT_EQ(service.recorded("connection").size(), 2u);
  EXPECT_EQ(service.recorded("command").size(), 2u);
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

// The connection outlives a client; one that the service has closed or disconnected since is
// made anew by the first write, without an error.
TEST(ImpersonationClient, TheConnectionIsKeptAndMadeAnewWhenTheServiceClosedIt) {
  struct Case {
    const wchar_t* options;
    size_t connections;
  } cases[] = {{L"", 1}, {L"--close-each", 3}, {L"--disconnect-each", 3}};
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

// Notes in `returned` whether its input thread's body came to its end by itself.
class WatchedClient : public SIDClient {
 public:
  explicit WatchedClient(bool& returned) : returned_(returned) {}

 protected:
  void copyInput() override {
    SIDClient::copyInput();
    returned_ = true;
  }

 private:
  bool& returned_;
};

// The input thread waits for this process's input when the client goes: its read is
// cancelled and the thread ends by itself, never terminated.
TEST(ImpersonationClient, DestroyingTheClientCancelsTheInputThreadsRead) {
  SubstituteService service;
  StandardInput input;
  LogCapture log;
  bool returned = false;
  {
    WatchedClient client(returned);
    const VHandle process(run(client, childCommand(L"--out x"), L"C:\\", true));
    std::string output, error;
    OutputSink sink;
    EXPECT_TRUE(client.readOutput(output, error, sink));
    EXPECT_EQ(exitCodeOf(process.get()), 0u);
  }
  EXPECT_TRUE(returned);
  EXPECT_EQ(log.count(LogError, L"SIDClient error"), 0u);
}

// A close of the child's input while the input thread writes to it waits for that write:
// the handle the write uses stays open until it ends, and the bytes read before the close
// still reach the child.
class PausedWriteClient : public SIDClient {
 public:
  VEvent writing{true, false};
  VEvent closed{true, false};
  bool openDuringWrite = false;

 protected:
  bool writeInput(HANDLE input, const char* bytes, DWORD count) override {
    writing.set();
    WaitForSingleObject(closed.handle(), 10000);
    DWORD flags = 0;
    openDuringWrite = GetHandleInformation(input, &flags) != FALSE;
    return SIDClient::writeInput(input, bytes, count);
  }
};

TEST(ImpersonationClient, ClosingTheInputWhileTheThreadWritesLeavesItsHandleOpenUntilTheWriteEnds) {
  SubstituteService service;
  StandardInput input;
  input.write("before the close");
  PausedWriteClient client;
  const VHandle process(run(client, childCommand(L"--stdin"), L"C:\\", true));
  ASSERT_EQ(WaitForSingleObject(client.writing.handle(), 10000), WAIT_OBJECT_0);
  client.closeInput();
  client.closed.set();
  std::string output, error;
  OutputSink sink;
  EXPECT_TRUE(client.readOutput(output, error, sink, nullptr, 10000));
  EXPECT_TRUE(client.openDuringWrite);
  EXPECT_EQ(output, "before the close");
  EXPECT_EQ(exitCodeOf(process.get()), 0u);
}

// A service that let the time limit pass may still answer later: the next call must not
// read that answer as its own, so it starts on a new connection and its command runs.
TEST(ImpersonationClient, AfterATimeOutTheNextCallStartsOnANewConnection) {
  ConfigurationValues config;
  config.setDword(L"PipeAnswerTimeout", 300);
  SubstituteService service(L"--silent-once");
  {
    SIDClient client;
    const Failure failure = failureOf([&] { run(client, childCommand(L"--exit 4")); });
    EXPECT_NE(failure.message.find(L"(Error code 1460)"), std::wstring::npos) << failure.message.c_str();
  }
  SIDClient client;
  HANDLE process = nullptr;
  EXPECT_EQ(failureOf([&] { process = run(client, childCommand(L"--exit 5")); }).message, L"");
  const VHandle owned(process);
  if (owned.valid()) {
    EXPECT_EQ(exitCodeOf(owned.get()), 5u);
  }
  EXPECT_EQ(service.recorded("silent").size(), 1u);
  EXPECT_EQ(service.recorded("connection").size(), 2u);
}

}  // namespace
