// The management service's client against the substitute service: requests and answers on
// the wire, the pipe's name, broken connections, the service's error mark, and exchanges
// from several threads. (Under Wine every process runs as the same user, so the check of the
// pipe server's account passes on each connection here.)
#include <windows.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/Strings.h"
#include "srvclient/TevraSrvClient.h"
#include "support/ManagementService.h"
#include "support/PipeTestSupport.h"
#include "support/Scratch.h"
#include "support/TestFiles.h"
#include "support/ThreadTestSupport.h"

namespace {

// A client whose pipe is the substitute's: its value is missing from a scratch key, so the
// value's name is the pipe's name.
struct Connected {
  // Members are built in the order they are declared, not in the order written here. The client
  // needs the key's name and the service's pipe, so it has to stay last; it is then also destroyed
  // first, while the service still exists.
  explicit Connected(const std::wstring& arguments) : service(arguments), client(key.subKey(), service.pipe()) {}
  ScratchKey key{registry::view32};
  ManagementService service;
  TevraSrvClient client;
};

TEST(ManagementClient, AnswersSettingsAndComponentsAsTheServiceSendsThem) {
  ScratchFolder folder;
  const std::wstring record = folder / L"requests.txt";
  Connected connected(L"--setting PRODUCT_ROOT_D=C:\\Panel --setting EMPTY= --component php=C:\\PHP\\ "
                      L"--component perl= --record \"" + record + L"\"");
  TevraSrvClient& client = connected.client;
  EXPECT_EQ(client.getString(L"PRODUCT_ROOT_D"), L"C:\\Panel");
  EXPECT_EQ(client.getString(L"EMPTY"), L"");
  EXPECT_EQ(client.componentInfo(L"php", 2), L"C:\\PHP\\");
  // Three different cases give the same empty answer: perl is configured with an empty value,
  // python is not configured at all, and php has nothing under 7. A caller cannot tell them apart.
  EXPECT_EQ(client.componentInfo(L"perl", 2), L"");
  EXPECT_EQ(client.componentInfo(L"python", 2), L"");
  EXPECT_EQ(client.componentInfo(L"php", 7), L"");
  // Six calls leave six requests, so the empty answers also came from the service and were not
  // decided in the client.
  EXPECT_EQ(testFileLines(record),
            (std::vector<std::string>{"getString PRODUCT_ROOT_D", "getString EMPTY", "componentInfo php 2",
                                      "componentInfo perl 2", "componentInfo python 2", "componentInfo php 7"}));
}

TEST(ManagementClient, EightBitAnswersAreReadInTheAnsiCodePage) {
  Connected connected(L"--narrow --setting NAME=caf\u00e9");
  EXPECT_EQ(connected.client.getString(L"NAME"), wstr(cstr(L"caf\u00e9", CP_ACP), CP_ACP));
}

TEST(ManagementClient, ThePipeIsNamedByTheValueOrByTheValuesName) {
  ScratchKey key(registry::view32);
  TevraSrvClient client(key.subKey(), L"tevra-test-value");
  EXPECT_EQ(client.pipeName(), L"\\\\.\\pipe\\tevra-test-value");
  ManagementService service(L"--setting A=from-value");
  key.setText(L"tevra-test-value", REG_SZ, service.pipe());
  // The same client now gives another name, so the value is looked up at the time of the call and
  // not fixed in the constructor.
  EXPECT_EQ(client.pipeName(), service.fullPipeName());
  EXPECT_EQ(client.getString(L"A"), L"from-value");
  // The shared client reads "kdxpipe" of the panel's configuration key.
  EXPECT_EQ(TevraSrvClient().pipeName().rfind(L"\\\\.\\pipe\\", 0), 0u);
}

// Closed or disconnected (the client's handle then belongs to no pipe any more): either way
// the client finds the pipe finished.
TEST(ManagementClient, AServiceThatClosesAfterEachReplyCostsOneReconnectPerCall) {
  for (const wchar_t* ending : {L"--close-after-reply", L"--disconnect-after-reply"}) {
    LogCapture log;
    Connected connected(std::wstring(ending) + L" --setting A=1 --component php=C:\\php");
    const std::wstring warning = L"Connection to Tevra Management Service is broken: Pipe is finished";
    const std::wstring info = L"Tevra Management service pipe communication error: Pipe is finished";
    EXPECT_EQ(connected.client.getString(L"A"), L"1");
    EXPECT_EQ(log.count(LogWarning, warning), 0u);
    for (size_t call = 1; call <= 3; ++call) {
      std::wstring answer;
      const Failure failure = failureOf(
          [&] { answer = call % 2 ? connected.client.componentInfo(L"php", 2) : connected.client.getString(L"A"); });
      EXPECT_EQ(failure.message, L"") << ending;
      EXPECT_EQ(answer, call % 2 ? L"C:\\php" : L"1") << ending;
      EXPECT_EQ(log.count(LogWarning, warning), call) << ending;
      EXPECT_EQ(log.count(LogInfo, info), call) << ending;
    }
    for (const LogCapture::Line& line : log.lines())
      if (line.level == LogInfo) {
        EXPECT_NE(line.text.find(L". Trying to reconnect."), std::wstring::npos) << ending;
      }
  }
}

// A service that never answers fails the call once the time limit of the client's key has
// passed, naming the pipe, and is not asked a second time.
TEST(ManagementClient, AServiceThatNeverAnswersFailsTheCallAtTheTimeLimit) {
  LogCapture log;
  Connected connected(L"--silent");
  const DWORD limit = 300;
  connected.key.setRaw(L"PipeAnswerTimeout", REG_DWORD, &limit, sizeof limit);
  const Failure failure = failureOf([&] { connected.client.getString(L"A"); });
  EXPECT_NE(failure.message.find(L"(Error code 1460) at waiting for the service on " + connected.service.fullPipeName()),
            std::wstring::npos)
      << failure.message.c_str();
  EXPECT_EQ(log.count(LogInfo, L"Trying to reconnect."), 0u);
}

// A reply whose message goes on past its length: the rest is not taken for the next call's
// reply. The call costs one reconnect, and each call gets its own value.
TEST(ManagementClient, AReplyFollowedByMoreThanItsLengthIsRefused) {
  LogCapture log;
  Connected connected(L"--setting A=1 --setting B=2 --reply-extra forged");
  EXPECT_EQ(connected.client.getString(L"A"), L"1");
  EXPECT_EQ(connected.client.getString(L"B"), L"2");
  EXPECT_EQ(log.count(LogInfo, L"Tevra Management service pipe communication error: The reply of 7 bytes is "
                               L"followed by 21 more"),
            1u);
}

// A reply length beyond what a reply may hold is refused before anything is allocated or
// waited for: the call costs one reconnect and gets its value.
// A reply that the service sends between two calls answers neither: the next call goes on a
// new connection, without a failure.
TEST(ManagementClient, AReplySentBetweenTwoCallsIsNotTakenForTheNext) {
  LogCapture log;
  Connected connected(L"--setting A=1 --setting B=2 --setting T=t --late-reply T=forged");
  EXPECT_EQ(connected.client.getString(L"A"), L"1");
  TevraSrvClient other(connected.key.subKey(), connected.service.pipe());
  EXPECT_EQ(other.getString(L"T"), L"t");
  EXPECT_EQ(connected.client.getString(L"B"), L"2");
  EXPECT_EQ(log.count(LogInfo, L"Trying to reconnect"), 0u);
}

TEST(ManagementClient, AReplyLengthBeyondWhatAReplyMayHoldIsRefused) {
  for (const wchar_t* length : {L"0x10000000", L"0xFFFFFFFF"}) {
    LogCapture log;
    Connected connected(std::wstring(L"--setting A=1 --reply-length ") + length);
    const DWORD limit = 300;
    connected.key.setRaw(L"PipeAnswerTimeout", REG_DWORD, &limit, sizeof limit);
    std::wstring value;
    EXPECT_EQ(failureOf([&] { value = connected.client.getString(L"A"); }).message, L"") << length;
    EXPECT_EQ(value, L"1") << length;
    EXPECT_EQ(log.count(LogInfo, formatString(L"communication error: The reply length %lu is beyond the 16777216 "
                                              L"bytes a reply may hold",
                                              wcstoul(length, nullptr, 0))),
              1u)
        << length;
  }
}

TEST(ManagementClient, TheServicesErrorMarkFailsTheCallAtItsBoundary) {
  Connected connected(L"--error \"Settings are locked\"");
  struct Case {
    std::function<void()> call;
    std::wstring context;
    const char* function;
  } cases[] = {
      {[&] { connected.client.getString(L"PRODUCT_ROOT_D"); }, L"getString(PRODUCT_ROOT_D)", "TevraSrvClient::getString"},
      {[&] { connected.client.componentInfo(L"php", 2); }, L"componentInfo for package 'php'",
       "TevraSrvClient::componentInfo"},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.function << " did not throw";
    } catch (const vexception& e) {
      EXPECT_EQ(e.message(), L"Settings are locked");
      // A single entry means the context is added once, at the client's public method, and not
      // again by the layers below it.
      ASSERT_EQ(e.trace().size(), 1u);
      EXPECT_EQ(e.trace()[0].context, c.context);
      EXPECT_EQ(e.trace()[0].function, c.function);
      // The line number is taken from the exception itself, so the test does not depend on where
      // the throwing line stands in the client's source.
      const std::wstring tail = L"\n   at " + c.context + L"(" + wstr(c.function, CP_ACP) + L" line " +
                                decimalText(e.trace()[0].line) + L")";
      EXPECT_EQ(e.fullText(), L"Settings are locked" + tail);
    }
  }
}

TEST(ManagementClient, AServiceThatIsGoneFailsAfterOneReconnect) {
  LogCapture log;
  Connected connected(L"--setting A=1");
  // Opens the connection first, so that stopping the service breaks a pipe already in use.
  EXPECT_EQ(connected.client.getString(L"A"), L"1");
  connected.service.stop();
  const Failure failure = failureOf([&] { connected.client.getString(L"A"); });
  EXPECT_TRUE(failure.thrown);
  EXPECT_NE(failure.message.find(L"at Unable to connect to pipe " + connected.service.fullPipeName()),
            std::wstring::npos);
  // The error comes from the second attempt, where no pipe is left to open, so it names the pipe's
  // creation and not getString.
  EXPECT_EQ(failure.function, "Con::ClientOverlappedPipe::create");
  EXPECT_EQ(log.count(LogWarning, L"Connection to Tevra Management Service is broken: Pipe is finished"), 1u);
  EXPECT_EQ(log.count(LogInfo, L"Trying to reconnect."), 1u);
}

TEST(ManagementClient, NoServiceMeansNoConnection) {
  ScratchKey key(registry::view32);
  // The fresh GUID gives a name that no other process serves, so the open fails with "file not
  // found".
  TevraSrvClient client(key.subKey(), L"tevra-test-nobody-" + RunTime::newGuidString(true));
  const Failure failure = failureOf([&] { client.connect(10); });
  EXPECT_TRUE(failure.os);
  EXPECT_EQ(failure.code, DWORD(ERROR_FILE_NOT_FOUND));
  EXPECT_NE(failure.message.find(L"Unable to connect to pipe " + client.pipeName()), std::wstring::npos);
}

TEST(ManagementClient, ExchangesFromSeveralThreadsTakeTurns) {
  Connected connected(L"--setting A=alpha --setting B=beta");
  std::vector<std::unique_ptr<FunctionThread>> threads;
  // Written by four threads at once, hence the interlocked increment. The check is made after the
  // threads have ended.
  volatile LONG wrong = 0;
  for (int t = 0; t < 4; ++t)
    threads.push_back(std::make_unique<FunctionThread>([&, t] {
      for (int i = 0; i < 15; ++i) {
        // In the same round threads 0 and 2 ask for A while 1 and 3 ask for B. A reply delivered
        // to the wrong thread would therefore show up as a wrong value.
        const bool a = (i + t) % 2 == 0;
        if (connected.client.getString(a ? L"A" : L"B") != (a ? L"alpha" : L"beta")) InterlockedIncrement(&wrong);
      }
      return DWORD(0);
    }));
  // The threads use this function's locals by reference, so they have to end before it returns.
  for (auto& thread : threads) EXPECT_TRUE(thread->ended(60000));
  EXPECT_EQ(wrong, 0);
}

// A service that let the time limit pass may still answer later: the next call must not
// read that reply as its own, so it goes on a new connection and is answered.
TEST(ManagementClient, AfterATimeOutTheNextCallGoesOnANewConnection) {
  Connected connected(L"--silent-once --setting A=1");
  const DWORD limit = 300;
  connected.key.setRaw(L"PipeAnswerTimeout", REG_DWORD, &limit, sizeof limit);
  const Failure failure = failureOf([&] { connected.client.getString(L"A"); });
  EXPECT_NE(failure.message.find(L"(Error code 1460)"), std::wstring::npos) << failure.message.c_str();
  std::wstring answer;
  EXPECT_EQ(failureOf([&] { answer = connected.client.getString(L"A"); }).message, L"");
  EXPECT_EQ(answer, L"1");
}

}  // namespace
