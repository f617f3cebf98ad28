// Client connections: failures, the retries while a pipe is busy, "PipeConnectTryCount",
// the quality of service of the opening, and cancellation inside the pipes' waits.
#include <windows.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "pipe/ClientConnect.h"
#include "pipe/ClientOpening.h"
#include "pipe/ConnectTryCount.h"
#include "pipe/Pipe.h"
#include "runtime/Sync.h"
#include "system/Registry.h"
#include "support/PipeTestSupport.h"
#include "support/ThreadTestSupport.h"

namespace {

using Con::OverlappedPipe;
using Con::Pipe;

// The constructors open the connection themselves, so a failure leaves here as an exception and no
// object is returned. This helper goes through the classes, unlike Con::connectClient, which takes
// the opener as an argument.
std::unique_ptr<Pipe> connectClient(bool overlapped, const std::wstring& name, DWORD access, DWORD mode,
                                    DWORD tryCount) {
  if (overlapped) return std::make_unique<Con::ClientOverlappedPipe>(name, access, mode, tryCount);
  return std::make_unique<Con::ClientPipe>(name, access, mode, tryCount);
}

const char* createName(bool overlapped) {
  return overlapped ? "Con::ClientOverlappedPipe::create" : "Con::ClientPipe::create";
}

TEST(ClientConnection, FailuresNameThePipe) {
  const std::wstring absent = uniquePipeName(L"absent"), bytes = uniquePipeName(L"bytes");
  // One free instance for each client that reaches it.
  VHandle servers[] = {rawServer(bytes, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 2),
                       rawServer(bytes, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 2)};
  struct Case {
    const char* name;
    std::wstring pipe;
    DWORD mode;
    DWORD code;
    const wchar_t* text;
  } cases[] = {
      {"no such pipe", absent, PIPE_READMODE_BYTE, ERROR_FILE_NOT_FOUND, L"Unable to connect to pipe "},
      {"message mode on a byte pipe", bytes, PIPE_READMODE_MESSAGE, ERROR_INVALID_PARAMETER,
       L"Unable to set mode of pipe "},
  };
  for (const Case& c : cases) {
    for (bool overlapped : {false, true}) {
      // The count of 10 has no effect on these errors, since only a busy pipe is tried again. The
      // exception is reported under the class's create function although the constructor was
      // called.
      const Failure failure =
          failureOf([&] { connectClient(overlapped, c.pipe, GENERIC_READ | GENERIC_WRITE, c.mode, 10); });
      EXPECT_TRUE(failure.os) << c.name;
      EXPECT_EQ(failure.code, c.code) << c.name;
      EXPECT_NE(failure.message.find(c.text + c.pipe), std::wstring::npos) << failure.message.c_str();
      EXPECT_EQ(failure.function, createName(overlapped)) << c.name;
    }
  }
}

// The only instance is taken, so every attempt finds the pipe busy and waits the full second.
TEST(ClientConnection, ABusyPipeIsTriedTryCountTimesThenFails) {
  const std::wstring name = uniquePipeName(L"busy");
  VHandle server = rawServer(name, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE);
  // This client occupies the single instance and must live to the end of the test. If it closed
  // earlier, the attempts below would no longer be turned away because of it.
  VHandle first = rawClient(name, GENERIC_READ | GENERIC_WRITE, 0);
  for (bool overlapped : {false, true}) {
    const Failure failure =
        failureOf([&] { connectClient(overlapped, name, GENERIC_READ | GENERIC_WRITE, PIPE_READMODE_BYTE, 2); });
    ASSERT_TRUE(failure.thrown) << createName(overlapped);
    EXPECT_EQ(failure.function, createName(overlapped));
    // The two forms report the same situation differently. The overlapped one raises a system
    // error that carries ERROR_PIPE_BUSY, and its message holds more than the checked text. The
    // plain one raises an exception without a code, so its message can be compared whole.
    if (overlapped) {
      EXPECT_TRUE(failure.os);
      EXPECT_EQ(failure.code, unsigned(ERROR_PIPE_BUSY));
      EXPECT_NE(failure.message.find(L"Unable to connect to pipe " + name), std::wstring::npos)
          << failure.message.c_str();
    } else {
      EXPECT_FALSE(failure.os) << "the plain form throws a plain vexception";
      EXPECT_EQ(failure.message, L"Unable to connect to pipe " + name);
    }
  }
}

// Attempts of the counting opener: busy `busyAttempts` times (always when negative), then
// `error` or a handle.
std::atomic<int> attempts{0};
int busyAttempts = -1;
// Read only once the busy attempts are used up. ERROR_SUCCESS stands for an opening that succeeds.
DWORD laterError = ERROR_SUCCESS;

// Stands in for the real opening and ignores what it is asked to open. With busyAttempts at 2,
// attempts 1 and 2 report a busy pipe and attempt 3 is the first to get the later outcome. A
// negative value skips that branch, so the pipe stays busy for good.
HANDLE countingOpen(const std::wstring&, DWORD, bool) {
  const int attempt = ++attempts;
  if (busyAttempts >= 0 && attempt > busyAttempts) {
    // Any real kernel handle will do here, because the test checks only that it is valid. An event
    // needs no pipe behind it, and its new owner can close it like any other handle.
    if (laterError == ERROR_SUCCESS) return CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetLastError(laterError);
    return INVALID_HANDLE_VALUE;
  }
  SetLastError(ERROR_PIPE_BUSY);
  return INVALID_HANDLE_VALUE;
}

// The pipe does not exist, so waiting for it fails at once and each retry costs the 50 ms sleep.
TEST(ClientConnection, RetriesOnlyWhileThePipeIsBusy) {
  const std::wstring name = uniquePipeName(L"counted");
  // expectedAttempts follows from the other columns. "Busy twice, then free" may try 5 times but
  // stops at the third attempt, which succeeds. "Busy once, then gone" stops at the second,
  // because an error other than busy ends the retries at once. A count of 0 never calls the opener
  // and still fails as busy.
  struct Case {
    const char* name;
    DWORD tryCount;
    int busy;
    DWORD later;
    bool overlapped;
    int expectedAttempts;
    bool opened;
    bool os;
    DWORD code;
  } cases[] = {
      {"always busy, plain", 3, -1, ERROR_SUCCESS, false, 3, false, false, 0},
      {"always busy, overlapped", 3, -1, ERROR_SUCCESS, true, 3, false, true, ERROR_PIPE_BUSY},
      {"busy twice, then free", 5, 2, ERROR_SUCCESS, true, 3, true, false, 0},
      {"busy once, then gone", 5, 1, ERROR_FILE_NOT_FOUND, false, 2, false, true, ERROR_FILE_NOT_FOUND},
      {"gone at once", 5, 0, ERROR_ACCESS_DENIED, true, 1, false, true, ERROR_ACCESS_DENIED},
      {"no attempt", 0, -1, ERROR_SUCCESS, true, 0, false, true, ERROR_PIPE_BUSY},
  };
  for (const Case& c : cases) {
    // The opener keeps its state in globals, so all three are set again before each case;
    // otherwise the attempts of one case would count towards the next.
    attempts = 0;
    busyAttempts = c.busy;
    laterError = c.later;
    // Declared outside the lambda so that the handle outlives the call and can be checked next to
    // the failure.
    VHandle opened;
    const Failure failure = failureOf([&] {
      opened = Con::connectClient(name, GENERIC_READ, c.overlapped, c.tryCount, "test", countingOpen);
    });
    EXPECT_EQ(attempts, c.expectedAttempts) << c.name;
    EXPECT_EQ(opened.valid(), c.opened) << c.name;
    EXPECT_EQ(failure.thrown, !c.opened) << c.name;
    EXPECT_EQ(failure.os, c.os) << c.name;
    EXPECT_EQ(failure.code, c.code) << c.name;
    if (failure.thrown) {
      EXPECT_NE(failure.message.find(L"Unable to connect to pipe " + name), std::wstring::npos) << c.name;
      EXPECT_EQ(failure.function, "test") << c.name;
    }
  }
}

struct Script {
  LONG status;
  DWORD value;
  bool throws;
};
Script script;
int reads = 0;

// Counts the call before it can throw, so a failing read is counted as well. The value is written
// only on success; with any other status the caller's variable stays as it was.
LONG scriptedRead(DWORD& value) {
  ++reads;
  if (script.throws) throw vexception(L"RegQueryValueEx invalid type of 'PipeConnectTryCount'");
  if (script.status == ERROR_SUCCESS) value = script.value;
  return script.status;
}

// The phases build on each other and their order matters. Each makes 16 calls, which is one read,
// and the new value already holds for the first of them. A missing value keeps the 3 read before
// it, whereas a stored 0 brings back the caller's 10. After the read that throws, the count of
// reads stays at 6 and the 5 of the last phase is never seen.
TEST(PipeConnectTryCount, ReadOnEverySixteenthConnectionUntilAReadThrows) {
  struct Phase {
    const char* name;
    Script script;
    DWORD expected;  // for a caller's 10, on each of the phase's 16 connections
    int readsAfter;
  } phases[] = {
      {"missing: the caller's count", {ERROR_FILE_NOT_FOUND, 0, false}, 10, 1},
      {"set", {ERROR_SUCCESS, 3, false}, 3, 2},
      {"missing again: the last value read stays", {ERROR_FILE_NOT_FOUND, 0, false}, 3, 3},
      {"0: the caller's count", {ERROR_SUCCESS, 0, false}, 10, 4},
      {"set again", {ERROR_SUCCESS, 4, false}, 4, 5},
      {"a read throws: the last value stays", {ERROR_SUCCESS, 0, true}, 4, 6},
      {"never read again", {ERROR_SUCCESS, 5, false}, 4, 6},
  };
  // One object serves all phases, because the last value read and the position within the 16 calls
  // must carry over from phase to phase.
  Con::ConnectTryCount setting(scriptedRead);
  reads = 0;
  for (const Phase& phase : phases) {
    script = phase.script;
    for (int call = 0; call < 16; ++call) EXPECT_EQ(setting.apply(10), phase.expected) << phase.name << ", call " << call;
    EXPECT_EQ(reads, phase.readsAfter) << phase.name;
  }
}

// Sets "PipeConnectTryCount" in the configuration key (32-bit view) and deletes it again.
class ConfiguredTryCount {
 public:
  explicit ConfiguredTryCount(DWORD value) { set(value); }
  ~ConfiguredTryCount() {
    HKEY key = nullptr;
    // The same 32-bit view as in set must be opened. In a 64-bit process the default view could be
    // a different key, and the value would stay behind for later connections.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, registry::configurationKey, 0, KEY_SET_VALUE | KEY_WOW64_32KEY, &key) ==
        ERROR_SUCCESS) {
      RegDeleteValueW(key, L"PipeConnectTryCount");
      RegCloseKey(key);
    }
  }
  // A separate function that returns void, because a fatal gtest assertion cannot be used in a
  // constructor. The key lies under HKEY_LOCAL_MACHINE, so the test needs the right to write
  // there.
  void set(DWORD value) {
    ASSERT_EQ(registry::writeDWORD(HKEY_LOCAL_MACHINE, registry::configurationKey, L"PipeConnectTryCount", value,
                                   registry::view32),
              ERROR_SUCCESS);
  }
};

TEST(PipeConnectTryCount, TheConfiguredValueReplacesTheCallersCount) {
  const std::wstring name = uniquePipeName(L"configured");
  ConfiguredTryCount configured(3);
  // A new object reads the registry on its first use, so the 3 is in force for the very first
  // connection.
  Con::ConnectTryCount setting(Con::readConfiguredTryCount);
  attempts = 0;
  busyAttempts = -1;
  const Failure failure = failureOf(
      [&] { Con::connectClient(name, GENERIC_READ, true, setting.apply(10), "test", countingOpen); });
  EXPECT_EQ(attempts, 3) << "a caller's 10 became 3";
  EXPECT_EQ(failure.code, unsigned(ERROR_PIPE_BUSY));

  configured.set(0);
  // A second object is needed here: the first has used only one of its 16 calls and would go on
  // answering 3 without looking at the registry.
  EXPECT_EQ(Con::ConnectTryCount(Con::readConfiguredTryCount).apply(10), 10u) << "0 leaves the caller's count";
}

TEST(ClientOpening, FlagsAskForIdentificationOnly) {
  // Without SECURITY_SQOS_PRESENT Windows ignores the level given in the flags, and a pipe client
  // would then be open to full impersonation.
  const DWORD identification = SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;
  EXPECT_EQ(Con::clientOpenFlags(false), identification);
  EXPECT_EQ(Con::clientOpenFlags(true), identification | FILE_FLAG_OVERLAPPED);
  EXPECT_EQ(identification & (SECURITY_CONTEXT_TRACKING | SECURITY_EFFECTIVE_ONLY), 0u);
}

struct Impersonated {
  // Tells a level that was really read from the default below, which is itself a valid level.
  bool seen = false;
  SECURITY_IMPERSONATION_LEVEL level = SecurityAnonymous;
};

// A server of the test's own: after one byte from the client it impersonates the client and
// reads the level of the token it was given. The client stays connected until `served`.
using ImpersonatedClient = std::function<void(const std::wstring& name, HANDLE served)>;
// The pipe is created before the callback runs, so the client finds it whether or not the thread
// has reached ConnectNamedPipe. The callback runs on the calling thread, and the result is
// returned only after the server thread is expected to have ended, since that thread writes to it
// by reference.
Impersonated levelSeenByServer(const ImpersonatedClient& connectAndWriteOneByte) {
  const std::wstring name = uniquePipeName(L"impersonate");
  VHandle server = rawServer(name, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE);
  Impersonated result;
  VEvent served(true, false);
  FunctionThread thread([&] {
    // Signals from its destructor, so the early returns release the client too. Otherwise a
    // failing server would leave the client waiting for its full ten seconds.
    struct Served {
      VEvent& event;
      ~Served() { event.set(); }
    } signal{served};
    char byte;
    DWORD read = 0;
    // A client that connects between the creation of the pipe and this call makes ConnectNamedPipe
    // fail with ERROR_PIPE_CONNECTED. The connection is good in that case.
    if (!ConnectNamedPipe(server.get(), nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return DWORD(1);
    // Windows lets a server impersonate a pipe client only after it has read from that pipe, which
    // is why the client sends a byte.
    if (!ReadFile(server.get(), &byte, 1, &read, nullptr) || !ImpersonateNamedPipeClient(server.get()))
      return DWORD(2);
    HANDLE token = nullptr;
    DWORD size = 0;
    // TRUE has the access checked against the process and not against the client being
    // impersonated. With a token of identification level the thread could not open its own token
    // otherwise.
    if (OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) {
      result.seen = GetTokenInformation(token, TokenImpersonationLevel, &result.level, sizeof result.level, &size);
      CloseHandle(token);
    }
    RevertToSelf();
    return DWORD(0);
  });
  connectAndWriteOneByte(name, served.handle());
  EXPECT_TRUE(thread.ended(10000));
  EXPECT_EQ(thread.exitCode(), 0u);
  return result;
}

TEST(ClientOpening, TheServerCanOnlyIdentifyTheClientWherePlatformRecordsTheLevel) {
  // The baseline is a client that states no quality of service. It shows which level this platform
  // records when nothing restricts it.
  const Impersonated unrestricted = levelSeenByServer([](const std::wstring& name, HANDLE served) {
    VHandle client = rawClient(name, GENERIC_READ | GENERIC_WRITE, 0);
    DWORD written = 0;
    WriteFile(client.get(), "x", 1, &written, nullptr);
    WaitForSingleObject(served, 10000);
  });
  Impersonated ours[2];
  for (bool overlapped : {false, true}) {
    ours[overlapped] = levelSeenByServer([&](const std::wstring& name, HANDLE served) {
      std::unique_ptr<Pipe> client = connectClient(overlapped, name, GENERIC_READ | GENERIC_WRITE, PIPE_READMODE_BYTE, 1);
      client->write("x", 1, true);
      WaitForSingleObject(served, 10000);
    });
  }
  ASSERT_TRUE(unrestricted.seen && ours[0].seen && ours[1].seen);
  // If both forms show the same level as the unrestricted client, the platform does not reflect
  // the request and the comparison would prove nothing. If only one of them matches, the test goes
  // on and the checks below decide.
  if (ours[0].level == unrestricted.level && ours[1].level == unrestricted.level)
    GTEST_SKIP() << "this platform gives every client's token the level " << int(unrestricted.level)
                 << "; ClientOpening.FlagsAskForIdentificationOnly checks what the opening asks for";
  EXPECT_EQ(ours[0].level, SecurityIdentification);
  EXPECT_EQ(ours[1].level, SecurityIdentification);
}

class PipeCancellation : public ::testing::Test {
 protected:
  // Tracking is switched on for these tests alone and off again after each, so the other tests run
  // without it.
  void SetUp() override { ThreadCancelation::setTracking(true); }
  void TearDown() override { ThreadCancelation::setTracking(false); }

  // Runs `block` on a thread and cancels it there: the thread ends with code 0 after its
  // destructors ran, and `block` never returns.
  static void expectCancelledInside(const std::function<void()>& block) {
    VEvent ready(true, false);
    volatile bool destroyed = false, returned = false;
    FunctionThread thread([&] {
      DestructionFlag flag(&destroyed);
      // Set once the flag object exists, so its destructor has something to prove. It does not
      // mean that the block has already begun to wait.
      ready.set();
      block();
      returned = true;
      // A code that a cancelled thread does not give: 7 would mean that the block returned
      // normally, 0 is expected from the cancellation.
      return DWORD(7);
    });
    ASSERT_TRUE(ready.lock(10000));
    ASSERT_TRUE(cancelUntilEnded(thread, 10000));
    EXPECT_EQ(thread.exitCode(), 0u);
    EXPECT_TRUE(destroyed);
    EXPECT_FALSE(returned);
  }
};

TEST_F(PipeCancellation, AThreadBlockedInAnOverlappedReadEndsAndThePipeStaysUsable) {
  std::unique_ptr<Pipe> readEnd, writeEnd;
  Con::createPipePair(readEnd, writeEnd, false, true);
  expectCancelledInside([&] {
    // The buffer lies on the stack of the thread being cancelled. The read must therefore be
    // withdrawn before that stack goes away, or the system could still write into it.
    char buffer[16];
    readEnd->read(buffer, sizeof buffer, false);
  });
  auto& reader = dynamic_cast<OverlappedPipe&>(*readEnd);
  EXPECT_FALSE(reader.pending()) << "the read was cancelled on the way out";
  // Had the cancelled read survived, it could have swallowed these bytes. That all three reach the
  // next read shows it took nothing.
  BackgroundWrite<Pipe> xyz(*writeEnd, "xyz");
  char buffer[3];
  EXPECT_EQ(reader.read(buffer, 3, true), 3u);
  EXPECT_EQ(std::string(buffer, 3), "xyz");
  EXPECT_EQ(xyz.written(), 3u);
}

TEST_F(PipeCancellation, AThreadWaitingForAClientEndsAndTheServerCanStillConnect) {
  const std::wstring name = uniquePipeName(L"cancel-connect");
  Con::ServerOverlappedPipe server(Con::ServerOverlappedPipe::create(name, false).release());
  // No client exists yet, so this wait can end only through the cancellation. Afterwards the same
  // server object connects again, this time to a client that is already there.
  expectCancelledInside([&] { server.connect(); });
  EXPECT_FALSE(server.pending());
  Con::ClientOverlappedPipe client(name, GENERIC_WRITE, PIPE_READMODE_BYTE, 1);
  server.connect();
  BackgroundWrite<Con::ClientOverlappedPipe> ok(client, "ok");
  char buffer[2];
  EXPECT_EQ(server.read(buffer, 2, true), 2u);
  EXPECT_EQ(ok.written(), 2u);
}

}  // namespace
