#include <windows.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "entry/ExportFrame.h"
#include "runtime/Strings.h"
#include "runtime/Sync.h"
#include "runtime/ThreadCancelation.h"
#include "support/TestPackage.h"
#include "support/ThreadTestSupport.h"

namespace {

using ThreadCancelation::CancelationPoint;

// Requests go through the registry's table, as another module of the process would send them.
class Cancellation : public ::testing::Test {
 protected:
  // Switched on before a test starts its threads, since a thread started without tracking cannot
  // be cancelled. TearDown switches it off again for the tests that do not use this fixture.
  void SetUp() override { ThreadCancelation::setTracking(true); }
  void TearDown() override { ThreadCancelation::setTracking(false); }
};

TEST_F(Cancellation, EndsAThreadBlockedInAWaitAfterItsDestructorsRan) {
  // Nothing sets this event, so the waits on it can end only through cancellation.
  VEvent never(true, false);
  struct Case {
    const char* name;
    std::function<void()> block;
  } cases[] = {
      {"waitForSingleObject", [&] { waitForSingleObject(never.handle(), INFINITE); }},
      {"waitForMultipleObjects",
       [&] {
         HANDLE h = never.handle();
         waitForMultipleObjects(1, &h, true, INFINITE);
       }},
      {"sleep", [] { sleep(INFINITE); }},
  };
  for (const Case& c : cases) {
    LogCapture log;
    VEvent ready(true, false);
    // Written by the worker and read here after the thread has ended. "returned" must stay false:
    // the blocking call has to be left by unwinding, not by returning.
    volatile bool destroyed = false, returned = false;
    FunctionThread thread([&] {
      DestructionFlag flag(&destroyed);
      // Set just before the blocking call, so a request may arrive slightly ahead of the wait.
      ready.set();
      c.block();
      returned = true;
      return DWORD(7);
    });
    ASSERT_TRUE(ready.lock(10000)) << c.name;
    ASSERT_TRUE(cancelUntilEnded(thread, 10000)) << c.name;
    EXPECT_EQ(thread.exitCode(), 0u) << c.name;
    EXPECT_TRUE(destroyed) << c.name;
    EXPECT_FALSE(returned) << c.name;
    EXPECT_EQ(log.count(LogInfo, formatString(L"Thread #%d is going to be canceled!", int(thread.id()))), 1u) << c.name;
  }
  // The registry's lock went with the unwinding: another thread can take it.
  FunctionThread other([] {
    ThreadCancelation::setTracking(true);
    return DWORD(1);
  });
  // If the cancelled thread had kept the lock, setTracking would block in this second thread and
  // the time limit would expire.
  EXPECT_TRUE(other.ended(10000));
}

TEST_F(Cancellation, ADeferredPointCarriesOutTheRequestWhenItIsLeft) {
  struct Case {
    const char* name;
    bool explicitLeave;
    std::vector<std::wstring> steps;
  } cases[] = {
      // leave() is where the request takes effect.
      {"leave()", true, {L"wait returned"}},
      // A destructor cannot throw: the request is carried out at the next wait, which never blocks.
      {"destructor", false, {L"wait returned", L"scope left"}},
  };
  for (const Case& c : cases) {
    VEvent ready(true, false), go(true, false), never(true, false);
    // Publishes the address of a point on the worker's stack. It stays valid while the worker
    // waits for "go", which is set only after cancel() has been called.
    std::atomic<CancelationPoint*> deferred{nullptr};
    std::vector<std::wstring> steps;
    volatile bool destroyed = false;
    FunctionThread thread([&] {
      DestructionFlag flag(&destroyed);
      {
        CancelationPoint point(ThreadCancelation::Deferred);
        deferred = &point;
        ready.set();
        // The request below is made while this wait runs; it must not interrupt it.
        waitForSingleObject(go.handle(), INFINITE);
        steps.push_back(L"wait returned");
        // With the request pending, this call throws, so "scope left" is not recorded in the first
        // case.
        if (c.explicitLeave) point.leave();
      }
      steps.push_back(L"scope left");
      // In the destructor case the pending request ends the thread here. "next wait returned" is
      // in neither expected list.
      waitForSingleObject(never.handle(), INFINITE);
      steps.push_back(L"next wait returned");
      return DWORD(7);
    });
    ASSERT_TRUE(ready.lock(10000)) << c.name;
    // The request has to come before go.set(): once released, the worker may leave the point and
    // the pointer would dangle.
    deferred.load()->cancel();
    go.set();
    ASSERT_TRUE(thread.ended(10000)) << c.name;
    EXPECT_EQ(thread.exitCode(), 0u) << c.name;
    EXPECT_TRUE(destroyed) << c.name;
    EXPECT_EQ(steps, c.steps) << c.name;
  }
}

// A wait inside a deferred point is still interrupted, whereas an inherited point passes its kind
// on to the wait, which then sleeps its full 1500 ms. The request is carried out at outer.leave(),
// so the exit code is 0 in both cases.
TEST_F(Cancellation, AWaitInsideAnInheritedPointRunsToItsEnd) {
  struct Case {
    int kind;
    DWORD sleepMs;  // long where an interruption is expected, so that a slow machine cannot fake one
    bool interrupted;
  } cases[] = {{ThreadCancelation::Deferred, 20000, true}, {ThreadCancelation::Inherited, 1500, false}};
  for (const Case& c : cases) {
    VEvent ready(true, false);
    volatile bool slept = false;
    volatile ULONGLONG started = 0, ended = 0;
    FunctionThread thread([&] {
      CancelationPoint outer(c.kind);
      started = nowMs();
      ready.set();
      sleep(c.sleepMs);
      slept = true;
      ended = nowMs();
      outer.leave();
      return DWORD(7);
    });
    ASSERT_TRUE(ready.lock(10000)) << c.kind;
    ASSERT_TRUE(cancelUntilEnded(thread, 15000)) << c.kind;
    EXPECT_EQ(thread.exitCode(), 0u) << c.kind;
    EXPECT_EQ(slept, !c.interrupted) << c.kind;
    // After an interruption "ended" is still 0 and the unsigned difference would wrap, so the time
    // is checked only for the wait that finished. It may fall short by up to 100 ms: 1400 of 1500.
    if (!c.interrupted) {
      EXPECT_GE(ended - started, c.sleepMs - 100) << c.kind;
    }
  }
}

// Inherited wins over whatever a nested point asks for, even through a deferred point in between.
// Under the other kinds a nested point gets exactly what it asked for.
TEST(CancelationPoint, KindTwoIsInheritedByEveryNestedPoint) {
  struct Case {
    std::vector<int> outer;  // kinds asked for by the enclosing points, outermost first
    int asked;
    int expected;
  } cases[] = {
      {{}, ThreadCancelation::Inherited, ThreadCancelation::Inherited},
      {{ThreadCancelation::Inherited}, ThreadCancelation::Asynchronous, ThreadCancelation::Inherited},
      {{ThreadCancelation::Inherited}, ThreadCancelation::Deferred, ThreadCancelation::Inherited},
      {{ThreadCancelation::Inherited, ThreadCancelation::Deferred},
       ThreadCancelation::Asynchronous,
       ThreadCancelation::Inherited},
      {{ThreadCancelation::Deferred}, ThreadCancelation::Asynchronous, ThreadCancelation::Asynchronous},
      {{ThreadCancelation::Asynchronous}, ThreadCancelation::Deferred, ThreadCancelation::Deferred},
  };
  for (const Case& c : cases) {
    // Points nest like scopes and have to go innermost first. A vector does not promise that order
    // when it is destroyed, so they are popped from the back by hand.
    std::vector<std::unique_ptr<CancelationPoint>> enclosing;
    for (int kind : c.outer) enclosing.push_back(std::make_unique<CancelationPoint>(kind));
    // This temporary is the innermost point and is gone at the end of the statement, before the
    // enclosing ones are removed.
    EXPECT_EQ(CancelationPoint(c.asked).kind(), c.expected) << c.asked << " inside " << c.outer.size();
    while (!enclosing.empty()) enclosing.pop_back();
  }
}

// The thread starts with tracking off, so cancelThread yields no valid result and the thread stays
// in its wait. It has to be released by "go" and then ends with its own 7.
TEST(CancelationPoint, OnlyTrackedThreadsCanBeCancelled) {
  VEvent ready(true, false), go(true, false);
  FunctionThread thread([&] {
    ready.set();
    go.lock();
    return DWORD(7);
  });
  ASSERT_TRUE(ready.lock(10000));
  EXPECT_FALSE(ThreadCancelation::cancelThread(thread.id()).valid());
  go.set();
  ASSERT_TRUE(thread.ended(10000));
  EXPECT_EQ(thread.exitCode(), 7u);
}

// One export call on a thread of its own, as the installer's host makes it.
struct ExportCall {
  MSIHANDLE session;
  std::function<void()> body;
  VEvent started{true, false};
  volatile bool returned = false;
};

DWORD WINAPI runExportCall(void* parameter) {
  ExportCall& call = *static_cast<ExportCall*>(parameter);
  return runExport(call.session, ThrowLocation{L"", "test", 1}, [&](vmsi&) {
    call.started.set();
    call.body();
    call.returned = true;
    return UINT(ERROR_SUCCESS);
  });
}

// The installer takes the exit code of the thread that runs an export as the action's result.
TEST_F(Cancellation, AnExportsThreadEndsWithTheFailureCodeWhenCancelled) {
  VEvent never(true, false);
  const struct {
    const char* name;
    std::function<void()> body;
  } cases[] = {
      {"in a wait", [&] { waitForSingleObject(never.handle(), INFINITE); }},
      {"in a deferred point", [&] {
         CancelationPoint deferred(ThreadCancelation::Deferred);
         // Not alertable: the request waits for the point to be left.
         WaitForSingleObject(never.handle(), 500);
         deferred.leave();
       }},
  };
  TestPackage package;
  for (const auto& c : cases) {
    ExportCall call{package.session(), c.body};
    DWORD id = 0;
    const VHandle thread(CreateThread(nullptr, 0, runExportCall, &call, 0, &id));
    ASSERT_TRUE(call.started.lock(10000)) << c.name;
    ASSERT_TRUE(cancelUntilEnded(id, thread.get(), 10000)) << c.name;
    DWORD exitCode = 0;
    GetExitCodeThread(thread.get(), &exitCode);
    EXPECT_EQ(exitCode, DWORD(ERROR_INSTALL_FAILURE)) << c.name;
    EXPECT_FALSE(call.returned) << c.name;
  }
}

}  // namespace
