// The service wrapper against the prefix's real service control manager, with services of
// the test service program; the waits run in virtual time, the related services of the
// dependency walks come from a recorded graph.
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/LogManager.h"
#include "runtime/Sync.h"
#include "runtime/ThreadCancelation.h"
#include "runtime/vexception.h"
#include "support/Scratch.h"
#include "support/ServiceChain.h"
#include "support/TestFiles.h"
#include "support/TestService.h"
#include "support/ThreadTestSupport.h"
#include "system/Service.h"

namespace {

const std::wstring kMissing = L"TevraNoSuchService";


// Runs the body and hands back its system error for inspection. Another kind of exception is not
// caught and fails the test by itself; without an exception the result has code 0.
template <class Body>
vosexception osFailure(Body&& body) {
  try {
    body();
  } catch (const vosexception& e) {
    return e;
  }
  ADD_FAILURE() << "no failure";
  return vosexception(0, L"", ThrowLocation{});
}

// A status dump is recognised by one of its lines at info level.
bool dumped(LogCapture& log, const std::wstring& line) { return log.count(LogInfo, line) > 0; }

TEST(ServiceStatus, activeStatesAreStartPendingRunningAndContinuePending) {
  ServiceGate gate;
  struct Case {
    const wchar_t* arguments;
    Preparation prepare;
    DWORD state;
    bool active;
  } cases[] = {
      {L"--start now", controls({}), SERVICE_RUNNING, true},
      {L"--start stall", controls({}), SERVICE_START_PENDING, true},
      {L"--start now", controls({SERVICE_CONTROL_PAUSE}), SERVICE_PAUSED, false},
      {L"--start now --stop gated:1", controls({SERVICE_CONTROL_STOP}, true), SERVICE_STOP_PENDING, false},
      {L"--start now --pause gated", controls({SERVICE_CONTROL_PAUSE}), SERVICE_PAUSE_PENDING, false},
      {L"--start now --pause gated", controls({SERVICE_CONTROL_PAUSE, SERVICE_CONTROL_CONTINUE}),
       SERVICE_CONTINUE_PENDING, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(narrow(c.arguments) + " in state " + std::to_string(c.state));
    // The gate is shared by the cases, but the service belongs to one pass and is gone before the
    // next begins.
    TestService service(c.arguments, &gate);
    SERVICE_STATUS status = {};
    EXPECT_EQ(service::queryStatusService(status, service.name()), 0u);
    EXPECT_EQ(status.dwCurrentState, DWORD(SERVICE_STOPPED));
    // Checked before the start as well, so that the stopped state is covered without a row of its
    // own.
    EXPECT_FALSE(service::isActive(service.name()));
    ASSERT_EQ(service.startDirectly(), 0u);
    // Right after the start the manager reports start pending with check point 0 on its own
    // account. Waiting for another check point or state makes sure the service process itself has
    // reported before controls are sent to it.
    ASSERT_TRUE(service.waitFor([](const SERVICE_STATUS& s) {
      return s.dwCheckPoint != 0 || s.dwCurrentState != SERVICE_START_PENDING;
    }));
    c.prepare(service, gate);
    ASSERT_TRUE(service.waitForState(c.state));
    // Paused counts as inactive, and so do the states on the way to paused or stopped. The three
    // states that lead to running or are running count as active.
    EXPECT_EQ(service::isActive(service.name()), c.active);
  }
}

TEST(ServiceStatus, missingServiceRaisesFromOpeningItAfterADump) {
  LogCapture log;
  const vosexception e = osFailure([] {
    SERVICE_STATUS status = {};
    service::queryStatusService(status, kMissing);
  });
  EXPECT_EQ(e.errorCode(), DWORD(ERROR_SERVICE_DOES_NOT_EXIST));
  EXPECT_NE(e.message().find(L"(Error code 1060) at OpenService '" + kMissing + L"'"), std::wstring::npos);
  EXPECT_EQ(e.trace().at(0).function, "service::queryStatusService");
  // The status was zeroed and the query failed, so the dump shows state 0, which no real service
  // has.
  EXPECT_TRUE(dumped(log, L"  Current State: 0"));
  // Through the dependency walk too: the status query is its first step.
  EXPECT_THROW(service::startStopService(kMissing, true), VServiceDoesNotExistException);
  EXPECT_THROW(service::startStopService(kMissing, false), VServiceDoesNotExistException);
}

TEST(ServiceStatus, statusDumpHasTheSevenFieldsInOrder) {
  LogCapture log;
  // In the order of the structure: type, state, accepted controls, exit code, service exit code,
  // check point, wait hint. The dump prints the controls before the state, so 0x3 comes ahead of
  // 4, and writes those two bit masks, type and controls, in hexadecimal.
  const SERVICE_STATUS status = {0x10, 4, 0x3, 1066, 42, 7, 2500};
  dumpServiceStatus(status);
  std::vector<std::wstring> lines;
  for (const LogCapture::Line& line : log.lines()) {
    EXPECT_EQ(line.level, LogInfo);
    lines.push_back(line.text);
  }
  EXPECT_EQ(lines, (std::vector<std::wstring>{L"  Service Type: 0x10", L"  Controls Accepted: 0x3", L"  Current State: 4",
                                              L"  Exit Code: 1066", L"  Service Specific Exit Code: 42",
                                              L"  Check Point: 7", L"  Wait Hint: 2500"}));
}

TEST(ServiceControl, stoppingAMissingOrInactiveServiceAnswersZeroWithoutWaiting) {
  VirtualClock clock;
  // A missing service is as good as stopped, so a stop answers 0 here, while the other controls
  // raise for it.
  EXPECT_EQ(service::controlService(SERVICE_CONTROL_STOP, kMissing), 0u);
  TestService stopped;
  // 1062 is ERROR_SERVICE_NOT_ACTIVE: the wanted state is there already.
  EXPECT_EQ(service::controlService(SERVICE_CONTROL_STOP, stopped.name()), 0u);  // 1062
  // No recorded sleep means that the call returned without polling.
  EXPECT_TRUE(clock.sleeps().empty());
}

TEST(ServiceControl, stopThatTheServiceDoesNotAcceptAnswersZeroWithoutWaiting) {
  ServiceGate gate;
  TestService service(L"--stop refuse", &gate);
  // Started before the virtual clock is set up, so the waits of this start use real time, which
  // the new process needs.
  ASSERT_EQ(service::startService(service.name()), 0u);
  VirtualClock clock;
  EXPECT_EQ(service::controlService(SERVICE_CONTROL_STOP, service.name()), 0u);  // 1052
  EXPECT_TRUE(clock.sleeps().empty());
  // A result of 0 from a stop is therefore no proof that the service has stopped; a caller that
  // depends on it has to ask for the state.
  EXPECT_EQ(service.state(), DWORD(SERVICE_RUNNING));
}

TEST(ServiceControl, otherControlsOfAMissingServiceRaise) {
  // The exceptions made for a stop do not extend to pausing: there is no sense in which a missing
  // service is paused.
  const vosexception e = osFailure([] { service::controlService(SERVICE_CONTROL_PAUSE, kMissing); });
  EXPECT_EQ(e.errorCode(), DWORD(ERROR_SERVICE_DOES_NOT_EXIST));
  EXPECT_NE(e.message().find(L"at OpenService '" + kMissing + L"'"), std::wstring::npos);
  EXPECT_EQ(e.trace().at(0).function, "service::controlService");
}

TEST(ServiceControl, pauseAndContinueReachTheirStates) {
  ScratchFolder folder;
  TestService service(L"--record \"" + (folder / L"events.txt") + L"\"");
  ASSERT_EQ(service::startService(service.name()), 0u);
  // Each call returns after the service has settled, which is why the state can be checked
  // directly on the next line without a wait.
  EXPECT_EQ(service::controlService(SERVICE_CONTROL_PAUSE, service.name()), 0u);
  EXPECT_EQ(service.state(), DWORD(SERVICE_PAUSED));
  EXPECT_EQ(service::controlService(SERVICE_CONTROL_CONTINUE, service.name()), 0u);
  EXPECT_EQ(service.state(), DWORD(SERVICE_RUNNING));
  EXPECT_EQ(service::controlService(SERVICE_CONTROL_STOP, service.name()), 0u);
  EXPECT_EQ(service.state(), DWORD(SERVICE_STOPPED));
  const std::string name = narrow(service.name());
  EXPECT_EQ(testFileLines(folder / L"events.txt"),
            (std::vector<std::string>{"start " + name, "pause " + name, "continue " + name, "stop " + name}));
}

TEST(ServiceControl, refusedPauseRaisesWithTheManagersCodeAfterADump) {
  TestService service(L"--pause refuse");
  ASSERT_EQ(service::startService(service.name()), 0u);
  // Begun after the start, so a dump found in it must come from the refused control.
  LogCapture log;
  const vosexception e = osFailure([&] { service::controlService(SERVICE_CONTROL_PAUSE, service.name()); });
  EXPECT_EQ(e.errorCode(), DWORD(ERROR_INVALID_SERVICE_CONTROL));
  // Code 2 is SERVICE_CONTROL_PAUSE, and the message names the control because the same function
  // sends them all.
  EXPECT_NE(e.message().find(L"at ControlService '" + service.name() + L"' with code 2"), std::wstring::npos);
  EXPECT_EQ(e.trace().at(0).function, "service::controlService");
  // State 4 is SERVICE_RUNNING, the state in which the refusal left the service.
  EXPECT_TRUE(dumped(log, L"  Current State: 4"));
  EXPECT_EQ(service.state(), DWORD(SERVICE_RUNNING));
}

TEST(ServiceControl, settlePollFollowsAServiceThatLeavesItsStateLate) {
  ServiceGate gate;
  TestService service(L"--stop gated:1 --hint 50000", &gate);
  ASSERT_EQ(service::startService(service.name()), 0u);
  // Thirty seconds after the control the service reports stop pending, one poll later it stops.
  VirtualClock clock([&](size_t sleep) {
    // The sleep number starts at 1. The first step, in the 30th sleep, makes the service report
    // stop pending, and the second, in the 31st, lets it finish.
    if (sleep == 30 || sleep == 31) {
      EXPECT_TRUE(gate.step());
    }
  });
  EXPECT_EQ(service::controlService(SERVICE_CONTROL_STOP, service.name()), 0u);
  // While the service still shows its old state it is polled once a second. When it becomes
  // pending, the interval follows its hint: 50000 / 10 = 5000 ms.
  std::vector<DWORD> expected(30, 1000);
  expected.push_back(5000);  // the stop pending state's wait hint / 10
  EXPECT_EQ(clock.sleeps(), expected);
  EXPECT_EQ(service.state(), DWORD(SERVICE_STOPPED));
}

TEST(ServiceControl, serviceThatNeverLeavesItsStateFailsWithTheTimeOut) {
  ServiceGate gate;
  // No gate step is taken during the call, so the service keeps reporting that it runs although it
  // has accepted the stop.
  TestService service(L"--stop gated:0", &gate);
  ASSERT_EQ(service::startService(service.name()), 0u);
  LogCapture log;
  VirtualClock clock;
  // The time-out is returned and not thrown, so callers have to look at the result.
  EXPECT_EQ(service::controlService(SERVICE_CONTROL_STOP, service.name()), DWORD(ERROR_TIMEOUT));
  // Sixty polls of one second: a service that does not even begin to change gets a minute, not the
  // longer limit of a pending one.
  EXPECT_EQ(clock.sleeps(), std::vector<DWORD>(60, 1000));
  EXPECT_EQ(log.count(LogWarning, L"controlService fail"), 1u);
  EXPECT_TRUE(dumped(log, L"  Current State: 4"));
  EXPECT_TRUE(gate.step());  // lets it stop
  EXPECT_TRUE(service.waitForState(SERVICE_STOPPED));
}

TEST(PendingWait, stalledStartEndsWithTheTimeOutAfterItsHintPlusFiveMinutesAtMostTen) {
  struct Case {
    DWORD hint;
    DWORD interval;  // hint / 10 within 1 s to 10 s
    size_t sleeps;   // the first whose total exceeds the limit
  } cases[] = {
      {0, 1000, 301},        // limit 300 s
      {5000, 1000, 306},     // 305 s
      {50000, 5000, 71},     // 350 s
      {200000, 10000, 51},   // 500 s
      {400000, 10000, 61},   // never more than 600 s
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hint);
    TestService service(L"--start stall --hint " + std::to_wstring(c.hint));
    ASSERT_EQ(service.startDirectly(), 0u);
    // The hint has to be visible before the clock is replaced, since the first poll already
    // derives its interval and limit from it.
    ASSERT_TRUE(service.waitFor([&](const SERVICE_STATUS& s) { return s.dwCheckPoint == 1 && s.dwWaitHint == c.hint; }));
    LogCapture log;
    VirtualClock clock;
    // The service is already starting, so the call joins the wait for it and does not start it a
    // second time.
    EXPECT_EQ(service::startService(service.name()), DWORD(ERROR_TIMEOUT));
    // The limit must be exceeded, not just reached. With a hint of 50000 it is 300 + 50 = 350 s:
    // seventy sleeps of 5 s make exactly 350 s and the wait goes on, the 71st makes 355 s and ends
    // it. A hint of 400000 would give 700 s and is cut to 600.
    EXPECT_EQ(clock.sleeps(), std::vector<DWORD>(c.sleeps, c.interval));
    EXPECT_EQ(log.count(LogWarning, L"StartService '" + service.name() + L"' failed"), 1u);
    EXPECT_TRUE(dumped(log, L"  Current State: 2"));
  }
}

TEST(PendingWait, growingCheckPointKeepsTheWaitGoingPastTenMinutes) {
  ServiceGate gate;
  TestService service(L"--start gated:5", &gate);
  ASSERT_EQ(service.startDirectly(), 0u);
  ASSERT_TRUE(service.waitFor([](const SERVICE_STATUS& s) { return s.dwCheckPoint == 1; }));
  // A new check point every 250 s: under the 300 s of a stall, 1250 s in all.
  VirtualClock clock([&](size_t sleep) {
    // Five steps at sleeps 250, 500, 750, 1000 and 1250. The first four raise the check point and
    // restart the stall limit; the fifth lets the service run.
    if (sleep % 250 == 0) {
      EXPECT_TRUE(gate.step());
    }
  });
  EXPECT_EQ(service::startService(service.name()), 0u);
  // 1250 s is beyond the ten minutes that cap a stalled wait, so the cap must count from the last
  // progress and not from the beginning.
  EXPECT_EQ(clock.sleeps(), std::vector<DWORD>(1250, 1000));
  EXPECT_EQ(service.state(), DWORD(SERVICE_RUNNING));
}

TEST(PendingWait, cancellationEndsAThreadThatWaitsForAStalledService) {
  TestService service(L"--start stall");
  ThreadCancelation::setTracking(true);
  LogCapture log;
  volatile bool returned = false;
  FunctionThread thread([&] {
    service::startStopService(service.name(), true);  // the system's clock: real sleeps
    returned = true;
    return DWORD(7);
  });
  ASSERT_TRUE(service.waitFor([](const SERVICE_STATUS& s) { return s.dwCheckPoint == 1; }));
  bool ended = false;
  // Every attempt that the thread outlives costs 50 ms: a busy machine may take many.
  for (DWORD attempt = 0; attempt < generousWait / 50 && !ended; ++attempt) {
    const VHandle ends = ThreadCancelation::cancelThread(thread.id());
    ended = WaitForSingleObject(ends.valid() ? ends.get() : thread.handle(), 50) == WAIT_OBJECT_0;
  }
  ThreadCancelation::setTracking(false);
  ASSERT_TRUE(ended);
  EXPECT_EQ(thread.exitCode(), 0u);
  EXPECT_FALSE(returned);
  // Cancelled, not failed: no warning and no dump.
  EXPECT_EQ(log.count(LogWarning, L"StartService"), 0u);
  EXPECT_EQ(log.count(LogInfo, L"  Current State:"), 0u);
}

TEST(ServiceStart, startsAStoppedServiceThroughItsStartPendingState) {
  // The system's clock: one real poll or two.
  TestService service(L"--start slow:3:200 --hint 1000");
  // A tenth of the hint is 100 ms, which the lower bound raises to 1 s. The first poll therefore
  // probably finds the service running.
  EXPECT_EQ(service::startService(service.name()), 0u);
  EXPECT_EQ(service.state(), DWORD(SERVICE_RUNNING));
}

TEST(ServiceStart, serviceThatStopsAtOnceGivesItsExitCodeOrItsState) {
  struct Case {
    DWORD serviceCode;
    DWORD result;
  } cases[] = {{42, 42}, {0, SERVICE_STOPPED}};
  // The service's own exit code is the result when there is one. With code 0 that would look like
  // success, so the state is returned instead: SERVICE_STOPPED, which is 1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serviceCode);
    TestService service(L"--start exit:" + std::to_wstring(c.serviceCode));
    LogCapture log;
    // Virtual sleeps take no time, but the service process needs some to start and exit. The hook
    // waits for that in real time, or the polls would run through to the time-out first.
    VirtualClock clock([&](size_t) {
      service.waitFor([](const SERVICE_STATUS& s) { return s.dwCurrentState != SERVICE_START_PENDING; });
    });
    EXPECT_EQ(service::startService(service.name()), c.result);
    EXPECT_EQ(log.count(LogWarning, L"StartService '" + service.name() + L"' failed"), 1u);
    EXPECT_TRUE(dumped(log, L"  Service Specific Exit Code: " + std::to_wstring(c.serviceCode)));
  }
}

TEST(ServiceStart, startStopServiceRaisesTheStartsResult) {
  TestService service(L"--start exit:42");
  VirtualClock clock([&](size_t) {
    service.waitFor([](const SERVICE_STATUS& s) { return s.dwCurrentState != SERVICE_START_PENDING; });
  });
  // startService returns its failure as a number; startStopService turns it into an exception
  // whose error code is that number, here the exit code of the service.
  const vosexception e = osFailure([&] { service::startStopService(service.name(), true); });
  EXPECT_EQ(e.errorCode(), 42u);
  EXPECT_NE(e.message().find(L"(Error code 42) at Start service " + service.name()), std::wstring::npos);
  EXPECT_EQ(e.trace().at(0).function, "service::startStopService");
}

TEST(ServiceStart, missingServiceRaisesThroughTheStartBoundary) {
  try {
    service::startService(kMissing);
    ADD_FAILURE() << "started";
  } catch (const vexception& e) {
    EXPECT_NE(e.message().find(L"(Error code 1060) at OpenService '" + kMissing + L"'"), std::wstring::npos);
    // Both entries carry the same function name. The first is the place of the failure, the second
    // the boundary that adds the argument as context.
    ASSERT_EQ(e.trace().size(), 2u);
    EXPECT_EQ(e.trace()[0].function, "service::startService");
    EXPECT_EQ(e.trace()[1].function, "service::startService");
    EXPECT_EQ(e.trace()[1].context, L"startService(" + kMissing + L")");
  }
}

// Every state of the start table, with the controls it sends and the events the service records.
TEST(ServiceStart, everyStateEndsRunning) {
  ServiceGate gate;
  ScratchFolder folder;
  struct Case {
    const wchar_t* name;
    const wchar_t* arguments;
    Preparation prepare;
    DWORD before;
    size_t steps;  // the gate steps the start takes, one at each of its first sleeps
    std::vector<const char*> events;
  } cases[] = {
      {L"running", L"", controls({}), SERVICE_RUNNING, 0, {"start"}},
      {L"paused", L"", controls({SERVICE_CONTROL_PAUSE}), SERVICE_PAUSED, 0, {"start", "pause", "continue"}},
      {L"pause pending", L"--pause gated", controls({SERVICE_CONTROL_PAUSE}), SERVICE_PAUSE_PENDING, 2,
       {"start", "pause", "continue"}},
      {L"continue pending", L"--pause gated", controls({SERVICE_CONTROL_PAUSE, SERVICE_CONTROL_CONTINUE}),
       SERVICE_CONTINUE_PENDING, 1, {"start", "pause", "continue"}},
      // The manager refuses a second stop (1061): the service is waited for all the same.
      {L"stop pending", L"--stop gated:1", controls({SERVICE_CONTROL_STOP}, true), SERVICE_STOP_PENDING, 1,
       {"start", "stop", "start"}},
      {L"stopped", L"", controls({SERVICE_CONTROL_STOP}), SERVICE_STOPPED, 0, {"start", "stop", "start"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(narrow(c.name));
    const std::wstring record = folder / (std::wstring(c.name) + L".txt");
    TestService service(std::wstring(c.arguments) + L" --record \"" + record + L"\"", &gate);
    ASSERT_EQ(service.startDirectly(), 0u);
    ASSERT_TRUE(service.waitForState(SERVICE_RUNNING));
    c.prepare(service, gate);
    ASSERT_TRUE(service.waitForState(c.before));
    // Sleeps past the gated steps wait in real time for a new process to report its start.
    size_t steps = 0;
    VirtualClock clock([&](size_t) {
      if (steps < c.steps) {
        EXPECT_TRUE(gate.step());
        ++steps;
      } else {
        service.waitFor([](const SERVICE_STATUS& s) { return s.dwCurrentState != SERVICE_START_PENDING; });
      }
    });
    EXPECT_EQ(service::startService(service.name()), 0u);
    EXPECT_EQ(service.state(), DWORD(SERVICE_RUNNING));
    EXPECT_EQ(steps, c.steps);
    EXPECT_EQ(testFileLines(record), recordedEvents(c.events, service));
  }
}

TEST(ServiceRelationsOfTheManager, missingServiceRaisesFromOpeningIt) {
  service::NameList names;
  const vosexception dependents =
      osFailure([&] { service::dependentServices(names, kMissing, SERVICE_ACTIVE); });
  EXPECT_EQ(dependents.errorCode(), DWORD(ERROR_SERVICE_DOES_NOT_EXIST));
  EXPECT_NE(dependents.message().find(L"at OpenService '" + kMissing + L"'"), std::wstring::npos);
  EXPECT_EQ(dependents.trace().at(0).function, "service::dependentServices");
  const vosexception dependencies = osFailure([&] { service::serviceDependencies(names, kMissing); });
  EXPECT_EQ(dependencies.errorCode(), DWORD(ERROR_SERVICE_DOES_NOT_EXIST));
  EXPECT_EQ(dependencies.trace().at(0).function, "service::serviceDependencies");
  // The one list was given to both calls, and a failure must not leave entries in it.
  EXPECT_TRUE(names.empty());
}

TEST(ServiceRelationsOfTheManager, configurationLongerThanTheFirstBufferIsRead) {
  // The binary path alone needs more than 260 bytes.
  TestService service(L"--record " + std::wstring(200, L'x'));
  // The entry put in beforehand shows that both functions append to the list of the caller and do
  // not clear it.
  service::NameList names{L"kept"};
  // The first query is expected to report a buffer that is too small, and the function has to
  // repeat it with a larger one instead of raising.
  EXPECT_NO_THROW(service::serviceDependencies(names, service.name()));
  EXPECT_NO_THROW(service::dependentServices(names, service.name(), SERVICE_STATE_ALL));
  EXPECT_EQ(names.at(0), L"kept");
}

TEST_F(ServiceChain, stopTakesTheActiveDependentsFirstAndListsThemForTheRestart) {
  startAll();
  service::NameList stopped;
  service::startStopService(a_.name(), false, nullptr, nullptr, nullptr, 0, &stopped);
  // The manager lists the dependents, the indirect ones too, in reverse start order.
  EXPECT_EQ(stopped, (service::NameList{c_.name(), b_.name()}));
  service::startStopService(a_.name(), true);
  for (const std::wstring& dependent : stopped) service::startStopService(dependent, true);
  EXPECT_EQ(events(), (std::vector<std::string>{event("start", a_), event("start", b_), event("start", c_),
                                                event("stop", c_), event("stop", b_), event("stop", a_),
                                                event("start", a_), event("start", b_), event("start", c_)}));
}

TEST_F(ServiceChain, startTakesTheDependenciesFirst) {
  // One call for the last service of the chain; the walk goes down to the service without
  // dependencies and starts on the way back.
  service::startStopService(c_.name(), true);
  EXPECT_EQ(events(), (std::vector<std::string>{event("start", a_), event("start", b_), event("start", c_)}));
}

TEST_F(ServiceChain, inactiveDependentsAreNeitherStoppedNorListed) {
  // startService is used for the preparation because it deals with one service alone and leaves
  // the end of the chain stopped.
  ASSERT_EQ(service::startService(a_.name()), 0u);
  ASSERT_EQ(service::startService(b_.name()), 0u);
  service::NameList stopped;
  service::startStopService(a_.name(), false, nullptr, nullptr, nullptr, 0, &stopped);
  // A service that was not running is left out, or a restart built on this list would start
  // something that had been off before.
  EXPECT_EQ(stopped, service::NameList{b_.name()});
  EXPECT_EQ(events(), (std::vector<std::string>{event("start", a_), event("start", b_), event("stop", b_),
                                                event("stop", a_)}));
}

TEST_F(ServiceChain, serviceInTheWantedStateIsLeftAloneWithItsRelations) {
  ASSERT_EQ(service::startService(b_.name()), 0u);
  service::startStopService(b_.name(), true);  // A is not started
  service::startStopService(c_.name(), false);
  EXPECT_EQ(b_.state(), DWORD(SERVICE_RUNNING));
  EXPECT_EQ(a_.state(), DWORD(SERVICE_STOPPED));
  EXPECT_EQ(events(), (std::vector<std::string>{event("start", b_)}));
}

// Global because the callback is a plain function and gets no more than a 32-bit context, which
// cannot carry a pointer everywhere. Tests that use it must clear it first.
std::vector<std::pair<int, std::wstring>> callbackEvents;
void noteEvent(int event, const std::wstring& name, uint32_t context) {
  // The context has to arrive unchanged in each call.
  EXPECT_EQ(context, 77u);
  callbackEvents.emplace_back(event, name);
}

TEST_F(ServiceChain, callbackHearsOnlyOfTheServiceItWasGivenFor) {
  // The list outlives the test, so entries of an earlier run in the same process, as with repeated
  // tests, would be counted.
  callbackEvents.clear();
  service::startStopService(c_.name(), true, nullptr, nullptr, noteEvent, 77);
  service::startStopService(a_.name(), false, nullptr, nullptr, noteEvent, 77);
  // Nothing is left to do, so not even workBegins is reported.
  service::startStopService(a_.name(), false, nullptr, nullptr, noteEvent, 77);  // already stopped
  // The first call starts three services and the second stops three, yet each reports two events,
  // both for the service it was called with. Related services are handled silently.
  EXPECT_EQ(callbackEvents, (std::vector<std::pair<int, std::wstring>>{
                                {service::workBegins, c_.name()}, {service::aboutToStart, c_.name()},
                                {service::workBegins, a_.name()}, {service::aboutToStop, a_.name()}}));
}

}  // namespace
