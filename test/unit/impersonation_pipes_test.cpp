// The impersonation client's own pipes and checks: the pipe pair's names, its retry rule
// and transfers, and who may serve the service's pipe.
#include <windows.h>
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/Strings.h"
#include "srvclient/ImpersonationPipePair.h"
#include "srvclient/PipeServerCheck.h"
#include "support/PipeTestSupport.h"
#include "support/SecurityTestSupport.h"
#include "support/ThreadTestSupport.h"

namespace {

using RunTime::Sid;

std::string whatOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& failure) {
    return failure.what();
  }
  return std::string();
}

// RtlRandom keeps a table of its own between calls: its number is known only by its form.
TEST(ImpersonationPipePair, NameHoldsThreadTimeRandomAndCounter) {
  const FILETIME time{0x89ABCDEFu, 0x01D2u};
  const std::wstring name = RunTime::pipePairName(0x1F4, time, 0x2A);
  EXPECT_TRUE(std::regex_match(name, std::wregex(LR"(\\\\\.\\pipe\\TevraWin32\.Pipes\.1F489ABCDEF[0-9A-F]{1,8}2A)")))
      << name.c_str();
  EXPECT_NE(RunTime::pipePairName(0x1F4, time, 0x2A), name) << "the random number changes";
}

// A failed creation is tried again under a new name only when another pair took a counter
// value meanwhile; otherwise it raises with the system's error.
TEST(ImpersonationPipePair, AFailedCreationIsRetriedOnlyAfterAnotherPairStarted) {
  std::atomic<DWORD> counter{40};
  std::vector<std::wstring> names;
  std::wstring name;
  const VHandle created = RunTime::createPipePairServer(counter, name, [&](const std::wstring& tried) {
    names.push_back(tried);
    if (names.size() == 1) {
      ++counter;  // another pair of the process started meanwhile
      SetLastError(ERROR_PIPE_BUSY);
      return VHandle();
    }
    return VHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  });
  EXPECT_TRUE(created.valid());
  ASSERT_EQ(names.size(), 2u);
  EXPECT_NE(names[0], names[1]);
  EXPECT_EQ(names[1], name);
  EXPECT_EQ(name.substr(name.size() - 2), L"2B") << "the counter value of the second attempt";

  int attempts = 0;
  const std::string failure = whatOf([&] {
    RunTime::createPipePairServer(counter, name, [&](const std::wstring&) {
      ++attempts;
      SetLastError(ERROR_ACCESS_DENIED);
      return VHandle();
    });
  });
  EXPECT_EQ(attempts, 1);
  EXPECT_EQ(failure.rfind("Unable to create pipe: (5) ", 0), 0u) << failure;
}

// The child writes to the client end; this process reads the server end with overlapped
// requests on the block's event.
TEST(ImpersonationPipePair, CarriesBytesFromTheWriteEndToTheReadEnd) {
  OVERLAPPED block{};
  const VHandle event(CreateEventW(nullptr, TRUE, TRUE, nullptr));
  block.hEvent = event.get();
  const RunTime::PipePairEnds ends = RunTime::createOverlappedPipePair(block);
  ASSERT_TRUE(ends.read.valid());
  ASSERT_TRUE(ends.write.valid());
  FunctionThread writer([&] {
    DWORD written = 0;
    WriteFile(ends.write.get(), "pair bytes", 10, &written, nullptr);
    return written;
  });
  char buffer[32] = {};
  DWORD count = 0;
  if (!ReadFile(ends.read.get(), buffer, sizeof buffer, nullptr, &block)) {
    ASSERT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));
  }
  ASSERT_TRUE(GetOverlappedResult(ends.read.get(), &block, &count, TRUE));
  EXPECT_EQ(std::string(buffer, count), "pair bytes");
  EXPECT_TRUE(writer.ended(10000));
  EXPECT_EQ(writer.exitCode(), 10u);
}

// The server end waits for its client on the block's event: a client that came first
// counts, and a wait that fails (here on an event handle without the right to wait on it)
// is reported as the connection's failure, naming the pipe.
TEST(ImpersonationPipePair, ConnectingTheServerEndReportsAFailedWait) {
  struct Case {
    const char* name;
    bool clientFirst;
    DWORD eventAccess;
    const char* failure;  // the start of the failure; empty: connected
  } cases[] = {
      {"a client that came first", true, EVENT_ALL_ACCESS, ""},
      {"an event that cannot be waited on", false, EVENT_MODIFY_STATE, "Unable to wait while pipe connected ("},
  };
  for (const Case& c : cases) {
    const std::wstring name = uniquePipeName(L"pair-connect");
    const VHandle server = rawServer(name, PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED, PIPE_TYPE_BYTE);
    VHandle client;
    if (c.clientFirst) client = rawClient(name, GENERIC_WRITE, 0);
    const VHandle event(CreateEventW(nullptr, TRUE, TRUE, nullptr));
    HANDLE restricted = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), event.get(), GetCurrentProcess(), &restricted, c.eventAccess,
                                FALSE, 0));
    const VHandle owned(restricted);
    OVERLAPPED block{};
    block.hEvent = restricted;
    const std::string failure = whatOf([&] { RunTime::connectPipePairServer(server.get(), block, name); });
    if (*c.failure) {
      EXPECT_EQ(failure.rfind(c.failure + cstr(name, CP_UTF8) + "): (5) ", 0), 0u) << c.name << ": " << failure;
    } else {
      EXPECT_EQ(failure, "") << c.name;
    }
  }
}

// The owners a pipe may have on Windows: those of the services and administrators, and the
// own user's, pass; any other account is refused, naming the pipe and the owner.
const Sid* ownerRead = nullptr;  // what the stand-in reading below answers
Sid readOwnerStandIn(HANDLE, const std::wstring&) { return *ownerRead; }

TEST(ImpersonationPipeServer, TheOwnerOfThePipeDecides) {
  const Sid own = sidOf(L"S-1-5-21-1-2-3-1001");
  struct Case {
    const char* name;
    const wchar_t* owner;
    bool trusted;
  } cases[] = {
      {"LocalSystem", L"S-1-5-18", true},
      {"Administrators", L"S-1-5-32-544", true},
      {"LocalService", L"S-1-5-19", true},
      {"NetworkService", L"S-1-5-20", true},
      {"a service's own account", L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", true},
      {"the own user", L"S-1-5-21-1-2-3-1001", true},
      {"another user", L"S-1-5-21-1-2-3-1002", false},
      {"Users", L"S-1-5-32-545", false},
      {"Everyone", L"S-1-1-0", false},
      {"an authority other than NT with sub-authority 80", L"S-1-16-80-1", false},
  };
  for (const Case& c : cases) {
    const Sid owner = sidOf(c.owner);
    EXPECT_EQ(RunTime::trustedPipeOwner(owner, own), c.trusted) << c.name;
    if (c.trusted) continue;
    ownerRead = &owner;
    const std::string failure =
        whatOf([&] { RunTime::requireTrustedPipeServer(nullptr, L"\\\\.\\pipe\\squatted", readOwnerStandIn); });
    EXPECT_EQ(failure.rfind("The pipe \\\\.\\pipe\\squatted is owned by the account ", 0), 0u) << c.name << ": " << failure;
    EXPECT_NE(failure.find(cstr(c.owner, CP_UTF8)), std::string::npos) << c.name << ": " << failure;
  }
}

// Under Wine every process runs as the one user and owns what it creates, so a pipe of
// this user's passes; a handle without the right to read its owner fails.
TEST(ImpersonationPipeServer, APipeOfThisUsersProcessPasses) {
  const std::wstring name = uniquePipeName(L"served");
  const VHandle server = rawServer(name, PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE);
  const VHandle client = rawClient(name, GENERIC_READ | GENERIC_WRITE, 0);
  EXPECT_EQ(whatOf([&] { RunTime::requireTrustedPipeServer(client.get(), name); }), "");
  HANDLE bare = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), client.get(), GetCurrentProcess(), &bare, FILE_READ_DATA, FALSE, 0));
  const VHandle unreadable(bare);
  const std::string failure = whatOf([&] { RunTime::requireTrustedPipeServer(unreadable.get(), name); });
  EXPECT_EQ(failure.rfind("Unable to read the owner of the pipe " + cstr(name, CP_UTF8), 0), 0u) << failure;
}

}  // namespace
