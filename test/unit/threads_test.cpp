#include <windows.h>
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/ExclusiveTask.h"
#include "runtime/SharedObjectSecurity.h"
#include "runtime/Strings.h"
#include "runtime/Sync.h"
#include "runtime/vexception.h"
#include "support/ThreadTestSupport.h"

namespace {

// The process id separates test programs running in parallel, and the serial separates names
// within one: `task` in process 1234 becomes `tevra-test-task-1234-1` on the first call.
std::wstring uniqueName(const wchar_t* purpose) {
  static LONG serial = 0;
  return formatString(L"tevra-test-%s-%lu-%ld", purpose, GetCurrentProcessId(), InterlockedIncrement(&serial));
}

// Runs on the thread it was queued to, once that thread waits alertably, and stores the time at
// the address passed as its argument.
void CALLBACK noteApc(ULONG_PTR at) { *reinterpret_cast<volatile ULONGLONG*>(at) = nowMs(); }

TEST(Waits, AnApcInTheMiddleDoesNotRestartTheWait) {
  // Nothing sets this event, so a wait on it can end correctly by timeout alone.
  VEvent never(true, false);
  struct Case {
    const char* name;
    std::function<DWORD()> wait;
    DWORD expected;
    bool interrupted;
  } cases[] = {
      // The uninterrupted wait is the yardstick: under load Wine wakes every waiter late alike.
      {"waitForSingleObject without APC", [&] { return waitForSingleObject(never.handle(), 5000); }, WAIT_TIMEOUT,
       false},
      {"waitForSingleObject", [&] { return waitForSingleObject(never.handle(), 5000); }, WAIT_TIMEOUT, true},
      {"waitForMultipleObjects",
       [&] {
         HANDLE h = never.handle();
         return waitForMultipleObjects(1, &h, false, 5000);
       },
       WAIT_TIMEOUT, true},
      {"sleep",
       [] {
         sleep(5000);
         return DWORD(0);
       },
       0, true},
  };
  // The cases run side by side: one APC each, 1000 ms into their 5000 ms waits.
  struct Run {
    // Written by the run's own thread and read by the test after `ended` has succeeded.
    ULONGLONG started = 0, ended = 0;
    volatile ULONGLONG apcAt = 0;
    DWORD result = 0;
    std::unique_ptr<FunctionThread> thread;
  };
  // Sized once, because the threads keep references to the elements and growth would move them.
  // Declared after `never` and `cases`, so on an early exit the threads are finished before the
  // objects they use disappear.
  std::vector<Run> runs(std::size(cases));
  for (size_t i = 0; i < runs.size(); ++i) {
    Run& run = runs[i];
    run.thread = std::make_unique<FunctionThread>([&run, &c = cases[i]] {
      run.started = nowMs();
      run.result = c.wait();
      run.ended = nowMs();
      return DWORD(0);
    });
  }
  // Gives the threads time to enter their waits before the APCs are queued.
  Sleep(1000);
  for (size_t i = 0; i < runs.size(); ++i) {
    if (cases[i].interrupted) {
      ASSERT_TRUE(QueueUserAPC(noteApc, runs[i].thread->handle(), ULONG_PTR(&runs[i].apcAt)));
    }
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    ASSERT_TRUE(runs[i].thread->ended(20000)) << cases[i].name;
    EXPECT_EQ(runs[i].result, cases[i].expected) << cases[i].name;
  }
  const ULONGLONG yardstick = runs[0].ended - runs[0].started;
  // The tick count advances in coarse steps, so a 5000 ms wait may measure slightly less.
  EXPECT_GE(yardstick, 4900u);
  for (size_t i = 1; i < runs.size(); ++i) {
    const Run& run = runs[i];
    ASSERT_NE(run.apcAt, 0u) << cases[i].name << ": the APC never ran inside the wait";
    // The APC is due near 1000 ms. One delivered near the end of the wait would prove nothing
    // about an interruption in the middle.
    EXPECT_LT(run.apcAt - run.started, 4000u) << cases[i].name;
    // A restart after the APC would end about 1000 ms after the yardstick.
    EXPECT_LT(run.ended - run.started, yardstick + 500) << cases[i].name;
    // Catches a wait that the APC cut short. With a yardstick of 5000 ms, a run must take more
    // than 4500 and less than 5500; a restart would take about 6000. Adding 500 on the left avoids
    // an unsigned subtraction that could wrap.
    EXPECT_GT(run.ended - run.started + 500, yardstick) << cases[i].name;
  }
}

TEST(Locks, LockReportsWhetherTheMutexWasAcquired) {
  struct Case {
    const char* name;
    bool heldByOther;  // else abandoned by a thread that ended while owning it, or free
    bool abandoned;
    bool expected;
  } cases[] = {
      {"held by another thread", true, false, false},
      {"abandoned by its owner", false, true, true},
      {"free", false, false, true},
  };
  for (const Case& c : cases) {
    VMutex mutex(false);
    // `held` tells the test that the other thread owns the mutex, and `release` keeps that thread
    // alive while the test tries to lock it.
    VEvent held(true, false), release(true, false);
    std::unique_ptr<FunctionThread> owner;
    if (c.heldByOther || c.abandoned) {
      owner = std::make_unique<FunctionThread>([&] {
        mutex.lock();
        held.set();
        // The abandoning thread skips the unlock and returns; Windows marks a mutex as abandoned
        // when its owner ends.
        if (c.heldByOther) {
          release.lock();
          mutex.unlock();
        }
        return DWORD(0);
      });
      ASSERT_TRUE(held.lock(10000)) << c.name;
      // Until the thread has really ended, the mutex is still held and the attempt below would
      // fail.
      if (c.abandoned) {
        ASSERT_TRUE(owner->ended(10000)) << c.name;
      }
    }
    bool acquired = false;
    // A timeout of 0 tries once without waiting. An abandoned mutex must count as acquired, not as
    // an error.
    EXPECT_NO_THROW(acquired = mutex.lock(0)) << c.name;
    EXPECT_EQ(acquired, c.expected) << c.name;
    // A mutex belongs to a thread, so the thread that acquired it has to give it back.
    if (acquired) mutex.unlock();
    // Lets a holding thread finish; otherwise its destructor would wait 10 seconds and then
    // terminate it.
    release.set();
  }
}

TEST(ExclusiveTask, TimesOutWithoutOwnershipWhileAnotherThreadHoldsIt) {
  const std::wstring name = uniqueName(L"task");
  VEvent held(true, false), release(true, false);
  // The holder needs a thread of its own: Windows lets the owning thread take a mutex again, so a
  // second claim from the same thread would not have to wait.
  FunctionThread holder([&] {
    ExclusiveTask task;
    task.Initialize(name, INFINITE);
    held.set();
    release.lock();
    // Read while `task` still exists, so the exit code 1 checked below means that the holder owned
    // it to the end.
    return DWORD(task.owned());
  });
  ASSERT_TRUE(held.lock(10000));
  {
    ExclusiveTask waiting;
    const ULONGLONG started = nowMs();
    waiting.Initialize(name, 1000);
    EXPECT_FALSE(waiting.owned());
    EXPECT_GE(nowMs() - started, 900u);
  }
  release.set();
  // The thread's end guarantees that its local `task` has been destroyed before the name is
  // claimed again.
  ASSERT_TRUE(holder.ended(10000));
  EXPECT_EQ(holder.exitCode(), 1u);
  // The holder's destructor gave the mutex back.
  ExclusiveTask after;
  after.Initialize(name, 1000);
  EXPECT_TRUE(after.owned());
}

TEST(Handles, DuplicateKeepsTheObjectAndNoneStaysNone) {
  for (HANDLE none : {HANDLE(nullptr), INVALID_HANDLE_VALUE})
    EXPECT_EQ(VHandle::duplicate(none).get(), INVALID_HANDLE_VALUE);
  VEvent event(true, false);
  VHandle copy = VHandle::duplicate(event.handle());
  ASSERT_TRUE(copy.valid());
  // The handle values differ, yet setting the event through the copy signals the original: both
  // refer to one object.
  EXPECT_NE(copy.get(), event.handle());
  ASSERT_TRUE(SetEvent(copy.get()));
  EXPECT_TRUE(event.lock(0));
}

TEST(NamedObjects, ASecondCreateOpensTheSameObject) {
  const std::wstring name = uniqueName(L"event");
  VEvent first(true, false, name.c_str());
  VEvent second(true, false, name.c_str());
  first.set();
  EXPECT_TRUE(second.lock(0));
  // The reverse direction: a reset through the second object must show in the first.
  second.unlock();
  EXPECT_FALSE(first.lock(0));
}

TEST(SharedObjectSecurity, EveryoneGetsGenericAllAndNothingElse) {
  const SECURITY_ATTRIBUTES attributes = everyoneGenericAll();
  EXPECT_EQ(attributes.nLength, sizeof(SECURITY_ATTRIBUTES));
  EXPECT_FALSE(attributes.bInheritHandle);
  EXPECT_EQ(everyoneGenericAll().lpSecurityDescriptor, attributes.lpSecurityDescriptor);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(attributes.lpSecurityDescriptor, &control, &revision));
  EXPECT_EQ(control & SE_DACL_PROTECTED, 0);
  PSID owner = &owner, group = &group;
  BOOL defaulted = TRUE;
  ASSERT_TRUE(GetSecurityDescriptorOwner(attributes.lpSecurityDescriptor, &owner, &defaulted));
  ASSERT_TRUE(GetSecurityDescriptorGroup(attributes.lpSecurityDescriptor, &group, &defaulted));
  EXPECT_EQ(owner, nullptr);
  EXPECT_EQ(group, nullptr);
  BOOL present = FALSE;
  defaulted = TRUE;
  PACL dacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(attributes.lpSecurityDescriptor, &present, &dacl, &defaulted));
  ASSERT_TRUE(present);
  EXPECT_FALSE(defaulted);
  ASSERT_NE(dacl, nullptr);
  ASSERT_EQ(dacl->AceCount, 1);
  ACCESS_ALLOWED_ACE* ace = nullptr;
  ASSERT_TRUE(GetAce(dacl, 0, reinterpret_cast<void**>(&ace)));
  EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  EXPECT_EQ(ace->Mask, DWORD(GENERIC_ALL));
  EXPECT_EQ(ace->Header.AceFlags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
  BYTE everyone[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof(everyone);
  ASSERT_TRUE(CreateWellKnownSid(WinWorldSid, nullptr, everyone, &size));
  EXPECT_TRUE(EqualSid(&ace->SidStart, everyone));
}

TEST(LibraryThreads, AFailureInRunIsLoggedAndEndsTheThreadWithZero) {
  struct Case {
    const char* name;
    std::function<DWORD()> run;
    const wchar_t* message;
  } cases[] = {
      {"vexception", []() -> DWORD { throw vexception(L"run failed here", VLOC("test::run")); }, L"run failed here"},
      {"std::exception", []() -> DWORD { throw std::runtime_error("narrow failure"); }, L"narrow failure"},
  };
  for (const Case& c : cases) {
    // Registered before the thread starts, since `run` may fail at once, and destroyed after the
    // thread.
    LogCapture log;
    FunctionThread thread(c.run);
    ASSERT_TRUE(thread.ended(10000)) << c.name;
    EXPECT_EQ(thread.exitCode(), 0u) << c.name;
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_EQ(lines[0].level, LogError) << c.name;
    // Position 0 means that the text begins with the message. The check below stops at `line `, so
    // the line number itself may change.
    EXPECT_EQ(lines[0].text.find(c.message), 0u) << c.name;
    EXPECT_NE(
        lines[0].text.find(L"at Thread fatal error (vthreadexec::_start_address)(vthreadexec::_start_address line "),
        std::wstring::npos)
        << c.name;
  }
}

// The counterpart to the failures above: a normal return passes its value through and logs
// nothing.
TEST(LibraryThreads, RunsResultIsTheExitCode) {
  LogCapture log;
  FunctionThread thread([] { return DWORD(7); });
  ASSERT_TRUE(thread.ended(10000));
  EXPECT_EQ(thread.exitCode(), 7u);
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
