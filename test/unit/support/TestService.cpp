/*
 * Creates real services in the service control manager and gives tests control over how they move
 * and how time passes. A gate's name goes onto the service's command line, and the two sides then
 * keep step through a pair of named events. The clocks and the dependency graph install themselves
 * as hooks of the service module when constructed and put the previous hook back when destroyed,
 * so nested ones must end in reverse order. A gate or service handed to another object by pointer
 * or reference must outlive it.
 */
#include "support/TestService.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "fs/RunTimePath.h"
#include "system/Service.h"

namespace {

// Looks beside the running test program: the cut is made just after the last backslash, so the
// folder keeps its separator.
std::wstring testServiceProgram() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring program(path, length);
  return program.substr(0, program.rfind(L'\\') + 1) + L"tevra_test_service.exe";
}

// The braces of a GUID are dropped, so the name goes into command lines and event names as plain
// text.
std::wstring uniqueName(const wchar_t* prefix) {
  std::wstring guid = RunTime::newGuidString(true);
  guid.erase(std::remove_if(guid.begin(), guid.end(), [](wchar_t c) { return c == L'{' || c == L'}'; }), guid.end());
  return prefix + guid;
}

// Does nothing when the service has no process (id 0). Termination is asynchronous, hence the wait
// of up to 10 seconds for the process to be gone.
void endProcess(SC_HANDLE service) {
  SERVICE_STATUS_PROCESS process = {};
  DWORD needed = 0;
  if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&process), sizeof process,
                            &needed) ||
      process.dwProcessId == 0)
    return;
  const HANDLE handle = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, process.dwProcessId);
  if (!handle) return;
  TerminateProcess(handle, 1);
  WaitForSingleObject(handle, 10000);
  CloseHandle(handle);
}

}  // namespace

TestService::TestService(const std::wstring& arguments, ServiceGate* gate)
    : name_(uniqueName(L"TevraTest")), gate_(gate) {
  manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  EXPECT_NE(manager_, nullptr) << GetLastError();
  // The program is quoted because its folder may contain blanks; the arguments follow unquoted, so
  // callers quote their own.
  std::wstring command = L"\"" + testServiceProgram() + L"\" " + arguments;
  if (gate) command += L" --gate " + gate->name();
  service_ = CreateServiceW(manager_, name_.c_str(), name_.c_str(), SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                            SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr, nullptr,
                            nullptr, nullptr);
  EXPECT_NE(service_, nullptr) << "CreateService: " << GetLastError();
}

void TestService::stop() {
  // A gated service may be held at a step and unable to finish stopping, so each round sends the
  // control, allows 500 ms, then offers one step for up to 1 second. Repeating covers a service
  // that needs several steps or refused the control while in a pending state.
  for (int attempt = 0; attempt < 5 && state() != SERVICE_STOPPED; ++attempt) {
    controlDirectly(SERVICE_CONTROL_STOP);
    if (gate_ && !waitForState(SERVICE_STOPPED, 500)) gate_->step(1000);
  }
  if (!waitForState(SERVICE_STOPPED)) endProcess(service_);
}

TestService::~TestService() {
  if (service_) {
    // Stopping comes before deletion because the manager only marks a running service for deletion
    // and keeps it until it has stopped and its handles are closed.
    stop();
    DeleteService(service_);
    CloseServiceHandle(service_);
  }
  if (manager_) CloseServiceHandle(manager_);
}

SERVICE_STATUS TestService::status() const {
  SERVICE_STATUS status = {};
  EXPECT_TRUE(QueryServiceStatus(service_, &status)) << GetLastError();
  return status;
}

DWORD TestService::startDirectly() const { return StartServiceW(service_, 0, nullptr) ? 0 : GetLastError(); }

DWORD TestService::controlDirectly(DWORD control) const {
  SERVICE_STATUS status = {};
  return ControlService(service_, control, &status) ? 0 : GetLastError();
}

// The condition is checked before the timeout, so even a timeout of 0 tests it once; 500 gives up
// to 51 checks. Only the sleeps are counted, so the real time can be somewhat longer.
bool TestService::waitFor(const std::function<bool(const SERVICE_STATUS&)>& done, DWORD timeout) const {
  for (DWORD waited = 0;; waited += 10) {
    if (done(status())) return true;
    if (waited >= timeout) return false;
    Sleep(10);
  }
}

bool TestService::waitForState(DWORD state, DWORD timeout) const {
  return waitFor([state](const SERVICE_STATUS& status) { return status.dwCurrentState == state; }, timeout);
}

// Both events reset automatically, so one signal releases one wait and a step cannot be taken
// twice. The "Global\" prefix makes them visible to a service running in another session.
ServiceGate::ServiceGate()
    : name_(uniqueName(L"TevraGate")),
      step_(CreateEventW(nullptr, FALSE, FALSE, (L"Global\\" + name_ + L".step").c_str())),
      stepped_(CreateEventW(nullptr, FALSE, FALSE, (L"Global\\" + name_ + L".stepped").c_str())) {}

ServiceGate::~ServiceGate() {
  CloseHandle(step_);
  CloseHandle(stepped_);
}

bool ServiceGate::step(DWORD timeout) {
  SetEvent(step_);
  const bool taken = WaitForSingleObject(stepped_, timeout) == WAIT_OBJECT_0;
  if (!taken) ResetEvent(step_);  // no service was waiting: the next one must not find a step
  return taken;
}

std::vector<std::string> recordedEvents(const std::vector<const char*>& events, const TestService& service) {
  std::vector<std::string> lines;
  for (const char* event : events) lines.push_back(event + (" " + narrow(service.name())));
  return lines;
}

// With two codes and `stepAfterLast` false, the gate steps once, after the first control, and the
// second is left in progress for the test. The codes are captured by value because the returned
// function outlives this call. A failed assertion leaves only that function, not the calling test.
Preparation controls(std::vector<DWORD> codes, bool stepAfterLast) {
  return [codes, stepAfterLast](const TestService& service, ServiceGate& gate) {
    for (size_t i = 0; i < codes.size(); ++i) {
      const DWORD error = service.controlDirectly(codes[i]);
      // A service that stops and leaves before the manager reads its answer breaks the
      // manager's pipe (109 under Wine, on a busy machine): the stop was delivered all the same.
      ASSERT_TRUE(error == 0 || (codes[i] == SERVICE_CONTROL_STOP && error == ERROR_BROKEN_PIPE)) << error;
      if (i + 1 < codes.size() || stepAfterLast) {
        ASSERT_TRUE(gate.step());
      }
    }
  };
}

VirtualClock::VirtualClock(std::function<void(size_t)> onSleep)
    : onSleep_(std::move(onSleep)), previous_(service::setWaitClock(this)) {}

VirtualClock::~VirtualClock() { service::setWaitClock(previous_); }

// The sleep is recorded and the tick advanced before the callback, which therefore sees the time
// after the sleep. The tick wraps as a DWORD: from the initial 0xFFFF0000, sleeps adding up to
// 65536 ms bring it to 0.
void VirtualClock::sleep(DWORD milliseconds) {
  sleeps_.push_back(milliseconds);
  tick_ += milliseconds;
  if (onSleep_) onSleep_(sleeps_.size());
}

// The base class is constructed before the members here, so the callback may only be stored at
// that point; it uses `service_` and `gate_` when a sleep happens.
SteppingClock::SteppingClock(const TestService& service, ServiceGate& gate, size_t steps)
    : VirtualClock([this](size_t) { onSleep(); }), service_(service), gate_(gate), steps_(steps) {}

void SteppingClock::onSleep() {
  const DWORD state = service_.state();
  // Any state besides these three settled ones counts as pending, including continue and pause
  // transitions.
  const bool pending = state != SERVICE_RUNNING && state != SERVICE_PAUSED && state != SERVICE_STOPPED;
  if (pending && taken_ < steps_) {
    EXPECT_TRUE(gate_.step());
    ++taken_;
    return;
  }
  // Returns at once unless a start is pending. That includes other pending states once the steps
  // are used up, so a test can watch a service that no longer progresses.
  service_.waitFor([](const SERVICE_STATUS& s) { return s.dwCurrentState != SERVICE_START_PENDING; });
}

RecordedServiceGraph::RecordedServiceGraph(
    std::vector<std::pair<std::wstring, std::vector<std::wstring>>> dependencies)
    : dependencies_(std::move(dependencies)), previous_(service::setServiceRelations(this)) {}

RecordedServiceGraph::~RecordedServiceGraph() { service::setServiceRelations(previous_); }

// Appends the direct dependencies to `names` without clearing it; an unknown service adds nothing.
// Machine and database play no part in the recorded graph.
void RecordedServiceGraph::dependencies(service::NameList& names, const std::wstring& name, const wchar_t*,
                                        const wchar_t*) {
  for (const auto& [service, itsDependencies] : dependencies_)
    if (service == name) names.insert(names.end(), itsDependencies.begin(), itsDependencies.end());
}

// As the manager enumerates them: every dependent, direct or indirect, that is not stopped,
// in the reverse of the order in which they start (the graph's order).
void RecordedServiceGraph::activeDependents(service::NameList& names, const std::wstring& name,
                                            const wchar_t* machine, const wchar_t* database) {
  // One forward pass finds indirect dependents too, because each service is listed after those it
  // depends on. With A, B on A and C on B, asking for A reaches A, B, C.
  std::vector<std::wstring> reached{name};
  for (const auto& [service, itsDependencies] : dependencies_)
    if (std::find_first_of(itsDependencies.begin(), itsDependencies.end(), reached.begin(), reached.end()) !=
        itsDependencies.end())
      reached.push_back(service);
  // Walks backwards and stops before the first element, which is `name` itself: for A, B, C it
  // visits C, then B.
  for (auto dependent = reached.rbegin(); dependent + 1 != reached.rend(); ++dependent) {
    SERVICE_STATUS status = {};
    service::queryStatusService(status, *dependent, machine, database);
    if (status.dwCurrentState != SERVICE_STOPPED) names.push_back(*dependent);
  }
}
