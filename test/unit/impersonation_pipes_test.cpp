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

std::vector<BYTE> groupList(const std::vector<SID_AND_ATTRIBUTES>& entries) {
  std::vector<BYTE> buffer(sizeof(TOKEN_GROUPS) + entries.size() * sizeof(SID_AND_ATTRIBUTES));
  TOKEN_GROUPS* groups = reinterpret_cast<TOKEN_GROUPS*>(buffer.data());
  groups->GroupCount = DWORD(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) groups->Groups[i] = entries[i];
  return buffer;
}

TEST(ImpersonationPipeServer, TrustedAreLocalSystemAdministratorsAndTheOwnUser) {
  const Sid own = sidOf(L"S-1-5-21-1-2-3-1001");
  const Sid other = sidOf(L"S-1-5-21-1-2-3-1002");
  const Sid system = Sid::localSystem(), service = sidOf(L"S-1-5-19"), admins = Sid::administrators();
  const Sid users = Sid::users();
  const DWORD enabled = SE_GROUP_ENABLED | SE_GROUP_ENABLED_BY_DEFAULT | SE_GROUP_MANDATORY;
  struct Case {
    const char* name;
    const Sid& server;
    std::vector<SID_AND_ATTRIBUTES> groups;
    bool trusted;
  } cases[] = {
      {"LocalSystem", system, {}, true},
      {"the own user", own, {{users.get(), enabled}}, true},
      {"an administrator", other, {{users.get(), enabled}, {admins.get(), enabled}}, true},
      {"an administrator only for denial", other, {{admins.get(), SE_GROUP_USE_FOR_DENY_ONLY}}, false},
      {"another user", other, {{users.get(), enabled}}, false},
      {"LocalService", service, {{users.get(), enabled}}, false},
  };
  for (const Case& c : cases) {
    const std::vector<BYTE> groups = groupList(c.groups);
    EXPECT_EQ(RunTime::trustedPipeServer(c.server, *reinterpret_cast<const TOKEN_GROUPS*>(groups.data()), own),
              c.trusted)
        << c.name;
  }
}

// Under Wine every process runs as the one user, so the server found is always trusted.
TEST(ImpersonationPipeServer, APipeOfThisUsersProcessPasses) {
  const std::wstring name = uniquePipeName(L"served");
  const VHandle server = rawServer(name, PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE);
  const VHandle client = rawClient(name, GENERIC_READ | GENERIC_WRITE, 0);
  EXPECT_EQ(whatOf([&] { RunTime::requireTrustedPipeServer(client.get(), name); }), "");
  const VHandle notAPipe(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  const std::string failure = whatOf([&] { RunTime::requireTrustedPipeServer(notAPipe.get(), name); });
  EXPECT_EQ(failure.rfind("Unable to find the process that serves the pipe ", 0), 0u) << failure;
}

}  // namespace
