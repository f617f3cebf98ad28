// "StartStopService" and "RestartService": creation from parameters, and their work on real
// test services of the prefix's service control manager.
#include <windows.h>
#include <gtest/gtest.h>

#include <cwchar>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "actions/Action.h"
#include "installer/vmsi.h"
#include "runtime/vexception.h"
#include "support/Scratch.h"
#include "support/ServiceChain.h"
#include "support/TestFiles.h"
#include "support/TestService.h"

namespace {

// No service of this name may be registered on the machine, or the failure tests would act on it.
const std::wstring kMissing = L"TevraNoSuchService";

// Creates the action and runs it at once, the way the tests need it. The action is flagged
// critical, and an exception from creation or from Commit goes straight to the caller.
void commit(const wchar_t* type, const std::wstring& parameters) {
  vmsi session(0, false);
  Action::CreateAction(type, parameters, L"text", true)->Commit(session);
}

template <class Body>
vexception failure(Body&& body) {
  try {
    body();
  } catch (const vexception& e) {
    return e;
  }
  // ADD_FAILURE does not leave the function. The empty exception below lets the caller's checks
  // run on and fail as well.
  ADD_FAILURE() << "no failure";
  return vexception(L"");
}

TEST(ServiceActions, wrongPieceCountsAreRefusedWithThePlainLiteral) {
  struct Case {
    const wchar_t* type;
    const wchar_t* parameters;
    const wchar_t* message;
    const char* function;
  } cases[] = {
      {L"StartStopService", L"W3SVC", L"Invalid arguments on call StartStopServiceAction",
       "StartStopServiceAction::CreateAction"},
      {L"StartStopService", L"", L"Invalid arguments on call StartStopServiceAction",
       "StartStopServiceAction::CreateAction"},
      {L"StartStopService", L"true,W3SVC,more", L"Invalid arguments on call StartStopServiceAction",
       "StartStopServiceAction::CreateAction"},
      {L"RestartService", L"a,b", L"Invalid arguments on call RestartServiceAction",
       "RestartServiceAction::CreateAction"},
      {L"RestartService", L",,", L"Invalid arguments on call RestartServiceAction",
       "RestartServiceAction::CreateAction"},
  };
  // Pieces are counted after the empty ones are dropped, so ",," has none and is refused like an
  // empty string. StartStopService needs exactly two pieces, RestartService exactly one.
  for (const Case& c : cases) {
    const vexception e = failure([&] { Action::CreateAction(c.type, c.parameters, L"text", true); });
    EXPECT_EQ(e.message(), c.message);
    // One entry: the refusal is thrown in the CreateAction of the type, and the general
    // Action::CreateAction adds no context to it.
    ASSERT_EQ(e.trace().size(), 1u);
    EXPECT_EQ(e.trace()[0].function, c.function);
    EXPECT_EQ(typeid(e), typeid(vexception));
  }
}

TEST(ServiceActions, createdActionsKeepTheirTextAndTheListsCriticalFlag) {
  for (const wchar_t* type : {L"StartStopService", L"RestartService"}) {
    // Each type gets a parameter text with its own number of pieces, since a wrong count would be
    // refused before the text and the flag could be checked.
    const std::wstring parameters = std::wstring(type) == L"RestartService" ? L"W3SVC" : L"true,W3SVC";
    // Nothing is committed, so the named service need not exist.
    const std::unique_ptr<Action> action = Action::CreateAction(type, parameters, L"Restarting the web", false);
    EXPECT_EQ(action->getText(), L"Restarting the web");
    EXPECT_FALSE(action->isCritical());
  }
}

TEST(StartStopServiceAction, onlyExactlyTrueStarts) {
  struct Case {
    const wchar_t* flag;
    bool starts;
  } cases[] = {{L"true", true}, {L"True", false}, {L"1", false}, {L"false", false}, {L"TRUE", false}};
  // The comparison is exact and case matters: any other text here, even "True" or "1", means stop
  // and is not an error.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.flag, c.flag + wcslen(c.flag)));
    TestService service;
    // A new test service is stopped. For the flags that stop, it is started first, so that in each
    // case the action has to change the state and doing nothing would fail.
    if (!c.starts) {
      ASSERT_EQ(service::startService(service.name()), 0u);
    }
    // Empty pieces are dropped.
    commit(L"StartStopService", std::wstring(L",") + c.flag + L",," + service.name() + L",");
    // With the flag "true" the text was ",true,,name,", which leaves the two pieces "true" and the
    // name.
    EXPECT_EQ(service.state(), DWORD(c.starts ? SERVICE_RUNNING : SERVICE_STOPPED));
  }
}

TEST(StartStopServiceAction, wrappersFailurePropagatesUnchanged) {
  try {
    commit(L"StartStopService", L"true," + kMissing);
    ADD_FAILURE() << "committed";
  } catch (const VServiceDoesNotExistException& e) {
    // Just the entry of the throwing function: this action adds no context of its own, unlike
    // RestartService in its failure test below.
    ASSERT_EQ(e.trace().size(), 1u);
    EXPECT_EQ(e.trace()[0].function, "service::queryStatusService");
  }
}

TEST(RestartServiceAction, runningServiceIsStoppedAndStartedAgain) {
  ScratchFolder folder;
  // The service program appends its events to this file. The quotes keep a path with spaces
  // together as one argument.
  TestService service(L"--record \"" + (folder / L"events.txt") + L"\"");
  ASSERT_EQ(service::startService(service.name()), 0u);
  commit(L"RestartService", service.name());
  EXPECT_EQ(service.state(), DWORD(SERVICE_RUNNING));
  const std::string name(service.name().begin(), service.name().end());
  // The final state would be the same if nothing had happened, so the record is what proves the
  // stop and the second start. The first "start" comes from the test's own preparation.
  EXPECT_EQ(testFileLines(folder / L"events.txt"),
            (std::vector<std::string>{"start " + name, "stop " + name, "start " + name}));
}

TEST(RestartServiceAction, failureCarriesTheRestartContext) {
  const vexception e = failure([] { commit(L"RestartService", kMissing); });
  // 1060 is ERROR_SERVICE_DOES_NOT_EXIST, raised while the service is opened.
  EXPECT_NE(e.message().find(L"(Error code 1060) at OpenService '" + kMissing + L"'"), std::wstring::npos);
  // The entry of the throwing function comes first, then the one that Commit adds with the name of
  // the service.
  ASSERT_EQ(e.trace().size(), 2u);
  EXPECT_EQ(e.trace()[1].function, "RestartServiceAction::Commit");
  EXPECT_EQ(e.trace()[1].context, L"Restart service " + kMissing);
}


enum class Asked { start, stop, restart };

// A start, stop or restart of a service caught on its way from one state to another, or
// paused: the action ends with the service where it was asked to be, through a real stop.
TEST(ServiceActions, startStopAndRestartEndInTheStateAskedForFromEveryState) {
  ServiceGate gate;
  ScratchFolder folder;
  struct Case {
    const wchar_t* name;
    const wchar_t* arguments;
    Preparation prepare;
    DWORD before;
    Asked asked;
    size_t steps;  // the gate steps that the action waits for
    std::vector<const char*> events;
  } cases[] = {
      {L"starting, start", L"--start held:3", controls({}), SERVICE_START_PENDING, Asked::start, 3, {"start"}},
      {L"starting, stop", L"--start held:3", controls({}), SERVICE_START_PENDING, Asked::stop, 3, {"start", "stop"}},
      // The new process's start is held too.
      {L"starting, restart", L"--start held:2", controls({}), SERVICE_START_PENDING, Asked::restart, 4,
       {"start", "stop", "start"}},
      {L"stopping, stop", L"--stop gated:1", controls({SERVICE_CONTROL_STOP}, true), SERVICE_STOP_PENDING,
       Asked::stop, 1, {"start", "stop"}},
      {L"stopping, restart", L"--stop gated:1", controls({SERVICE_CONTROL_STOP}, true), SERVICE_STOP_PENDING,
       Asked::restart, 1, {"start", "stop", "start"}},
      {L"paused, stop", L"", controls({SERVICE_CONTROL_PAUSE}), SERVICE_PAUSED, Asked::stop, 0,
       {"start", "pause", "stop"}},
      {L"paused, restart", L"", controls({SERVICE_CONTROL_PAUSE}), SERVICE_PAUSED, Asked::restart, 0,
       {"start", "pause", "stop", "start"}},
      {L"pausing, stop", L"--pause gated", controls({SERVICE_CONTROL_PAUSE}), SERVICE_PAUSE_PENDING, Asked::stop, 1,
       {"start", "pause", "stop"}},
      {L"continuing, restart", L"--pause gated", controls({SERVICE_CONTROL_PAUSE, SERVICE_CONTROL_CONTINUE}),
       SERVICE_CONTINUE_PENDING, Asked::restart, 1, {"start", "pause", "continue", "stop", "start"}},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(narrow(c.name));
    const std::wstring record = folder / (std::to_wstring(++number) + L".txt");
    TestService service(std::wstring(c.arguments) + L" --record \"" + record + L"\"", &gate);
    ASSERT_EQ(service.startDirectly(), 0u);
    // A held start is under way once it shows its first check point.
    ASSERT_TRUE(service.waitFor([](const SERVICE_STATUS& s) {
      return s.dwCurrentState == SERVICE_RUNNING || s.dwCheckPoint != 0;
    }));
    c.prepare(service, gate);
    ASSERT_TRUE(service.waitForState(c.before));
    SteppingClock clock(service, gate, c.steps);
    if (c.asked == Asked::restart)
      commit(L"RestartService", service.name());
    else
      commit(L"StartStopService", (c.asked == Asked::start ? L"true," : L"false,") + service.name());
    EXPECT_EQ(service.state(), DWORD(c.asked == Asked::stop ? SERVICE_STOPPED : SERVICE_RUNNING));
    EXPECT_EQ(clock.stepsTaken(), c.steps);
    EXPECT_EQ(testFileLines(record), recordedEvents(c.events, service));
  }
}

TEST(ServiceActions, startThatDoesNotSettleFailsTheStop) {
  TestService service(L"--start stall");
  ASSERT_EQ(service.startDirectly(), 0u);
  ASSERT_TRUE(service.waitFor([](const SERVICE_STATUS& s) { return s.dwCheckPoint == 1; }));
  VirtualClock clock;
  const vexception e = failure([&] { commit(L"StartStopService", L"false," + service.name()); });
  EXPECT_NE(e.message().find(L"(Error code 1460) at Stop service " + service.name()), std::wstring::npos)
      << narrow(e.message());
  EXPECT_EQ(clock.sleeps(), std::vector<DWORD>(301, 1000));  // the stalled start's five minutes
}

// A service that accepts no stop where it stands stays running or paused: no stop to report.
TEST(ServiceActions, stopThatTheServiceRefusesFailsTheAction) {
  struct Case {
    const wchar_t* name;
    Preparation prepare;
    DWORD before;
    Asked asked;
  } cases[] = {
      {L"running, stop", controls({}), SERVICE_RUNNING, Asked::stop},
      {L"running, restart", controls({}), SERVICE_RUNNING, Asked::restart},
      {L"paused, stop", controls({SERVICE_CONTROL_PAUSE}), SERVICE_PAUSED, Asked::stop},
      {L"paused, restart", controls({SERVICE_CONTROL_PAUSE}), SERVICE_PAUSED, Asked::restart},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(narrow(c.name));
    ServiceGate gate;
    TestService service(L"--stop refuse", &gate);
    ASSERT_EQ(service.startDirectly(), 0u);
    ASSERT_TRUE(service.waitForState(SERVICE_RUNNING));
    c.prepare(service, gate);
    ASSERT_TRUE(service.waitForState(c.before));
    VirtualClock clock;
    const vexception e = failure([&] {
      if (c.asked == Asked::restart)
        commit(L"RestartService", service.name());
      else
        commit(L"StartStopService", L"false," + service.name());
    });
    EXPECT_NE(e.message().find(L"(Error code 1052) at Stop service " + service.name()), std::wstring::npos)
        << narrow(e.message());
    EXPECT_EQ(service.state(), c.before);
  }
}

// Dependencies on load-order groups are no services: the walks pass them over.
TEST(ServiceActions, loadOrderGroupsAmongTheDependenciesArePassedOver) {
  ScratchFolder folder;
  const std::wstring arguments = L"--record \"" + (folder / L"events.txt") + L"\"";
  TestService a(arguments), b(arguments);
  RecordedServiceGraph graph({{a.name(), {L"+TDI"}}, {b.name(), {L"+NetworkProvider", a.name(), L"+TDI"}}});
  const std::string an = narrow(a.name()), bn = narrow(b.name());
  commit(L"StartStopService", L"true," + b.name());
  commit(L"RestartService", b.name());
  commit(L"RestartService", a.name());
  EXPECT_EQ(b.state(), DWORD(SERVICE_RUNNING));
  EXPECT_EQ(testFileLines(folder / L"events.txt"),
            (std::vector<std::string>{"start " + an, "start " + bn, "stop " + bn, "start " + bn, "stop " + bn,
                                      "stop " + an, "start " + an, "start " + bn}));
}

TEST_F(ServiceChain, restartStopsTheDependentsFirstAndStartsThemAgainAfterTheService) {
  startAll();
  commit(L"RestartService", a_.name());
  // The first three events are those of startAll. The restart then stops the chain from its far
  // end and starts it in the opposite order, because the manager does not stop a service while a
  // running one depends on it.
  EXPECT_EQ(events(), (std::vector<std::string>{event("start", a_), event("start", b_), event("start", c_),
                                                event("stop", c_), event("stop", b_), event("stop", a_),
                                                event("start", a_), event("start", b_), event("start", c_)}));
  for (const TestService* s : {&a_, &b_, &c_}) EXPECT_EQ(s->state(), DWORD(SERVICE_RUNNING));
}

TEST_F(ServiceChain, restartOfAStoppedServiceStartsItsDependenciesAndNoDependents) {
  // Nothing runs at this point. The service needs the one before it in the chain, which is started
  // first.
  commit(L"RestartService", b_.name());
  EXPECT_EQ(events(), (std::vector<std::string>{event("start", a_), event("start", b_)}));
  // The dependent was not running before the restart, so there is nothing to bring back. Starting
  // it would change more than the caller asked for.
  EXPECT_EQ(c_.state(), DWORD(SERVICE_STOPPED));
}

TEST_F(ServiceChain, startStopServiceTakesTheRelatedServicesAlong) {
  // Starting the end of the chain pulls in its dependencies, and stopping the beginning takes its
  // running dependents down first. Two commits therefore give six events.
  commit(L"StartStopService", L"true," + c_.name());
  commit(L"StartStopService", L"false," + a_.name());
  EXPECT_EQ(events(), (std::vector<std::string>{event("start", a_), event("start", b_), event("start", c_),
                                                event("stop", c_), event("stop", b_), event("stop", a_)}));
}

}  // namespace
