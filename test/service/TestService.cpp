// A real Windows service for the tests of the service wrapper and actions. Its process
// arguments (the service's binary path) say how it behaves:
//
//   --record FILE      appends a line "start", "stop", "pause" or "continue", a blank and the
//                      service's name to FILE at each of these events
//   --start now        reports running at once (default)
//   --start exit:N:MS  stops with ERROR_SERVICE_SPECIFIC_ERROR and service code N after MS ms
//                      (default 500) of start pending
//   --start slow:N:MS  start pending with check points 1..N, one every MS ms, then running
//   --start gated:N    start pending with check point 1; each step of the gate advances it,
//                      the N-th step reports running
//   --start held:N     as gated:N, but accepting no stop while start pending
//   --start stall      start pending with check point 1 for ever
//   --stop now         stops at once (default)
//   --stop gated:N     stays in its state until the gate steps: N steps of stop pending with
//                      growing check points, the next step stops it
//   --stop slow:N:MS   stop pending with check points 1..N, one every MS ms, then stopped
//   --stop refuse      does not accept stop until the gate steps once
//   --pause accept|refuse|gated   accepts pause and continue (default), does not accept
//                      them, or reports pause pending and continue pending (check point
//                      1) until the gate steps
//   --hint MS          the wait hint of every pending state (default 0)
//   --gate NAME        the gate: the auto-reset events "Global\NAME.step" (set by the test
//                      for each step) and "Global\NAME.stepped" (set here once a step's
//                      status is reported)
//
// Run as a program, not as a service, it drives one for the real installs' command rows:
//
//   --control NAME start|stop|pause   sends the request and returns once the manager has
//                      taken it (pause: once the service is paused); exit code 0 or the error
//   --control NAME query              prints "NAME state S", S the current state's number
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

struct Mode {
  std::wstring kind = L"now";
  DWORD count = 0;
  DWORD interval = 0;
};

struct Options {
  std::wstring record;
  Mode start;
  Mode stop;
  std::wstring pause = L"accept";
  DWORD hint = 0;
  std::wstring gate;
};

Options options;
std::wstring serviceName;
SERVICE_STATUS_HANDLE statusHandle = nullptr;
SERVICE_STATUS status = {SERVICE_WIN32_OWN_PROCESS, SERVICE_START_PENDING, 0, NO_ERROR, 0, 0, 0};
HANDLE stopped = nullptr;
LONG stopping = 0;
LONG refusingStop = 0;
HANDLE stepEvent = nullptr;
HANDLE steppedEvent = nullptr;
CRITICAL_SECTION statusLock;

// "kind" or "kind:count" or "kind:count:interval".
Mode parseMode(const std::wstring& text) {
  Mode mode;
  const size_t colon = text.find(L':');
  mode.kind = text.substr(0, colon);
  if (colon == std::wstring::npos) return mode;
  wchar_t* end = nullptr;
  mode.count = wcstoul(text.c_str() + colon + 1, &end, 10);
  if (*end == L':') mode.interval = wcstoul(end + 1, nullptr, 10);
  return mode;
}

void parseArguments(int argc, wchar_t** argv) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::wstring name = argv[i], value = argv[i + 1];
    if (name == L"--record") options.record = value;
    else if (name == L"--start") options.start = parseMode(value);
    else if (name == L"--stop") options.stop = parseMode(value);
    else if (name == L"--pause") options.pause = value;
    else if (name == L"--hint") options.hint = wcstoul(value.c_str(), nullptr, 10);
    else if (name == L"--gate") options.gate = value;
  }
}

void record(const char* event) {
  if (options.record.empty()) return;
  char name[256] = "";
  WideCharToMultiByte(CP_UTF8, 0, serviceName.c_str(), -1, name, sizeof name, nullptr, nullptr);
  const std::string line = std::string(event) + " " + name + "\r\n";
  const HANDLE file = CreateFileW(options.record.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, line.data(), DWORD(line.size()), &written, nullptr);
  CloseHandle(file);
}

// A start that waits for the test can be stopped meanwhile: Wine's manager does not notice
// a service process that was ended, so the tests stop such services instead.
DWORD acceptedIn(DWORD state) {
  if (state == SERVICE_START_PENDING && (options.start.kind == L"stall" || options.start.kind == L"gated"))
    return SERVICE_ACCEPT_STOP;
  if (state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING || state == SERVICE_STOPPED) return 0;
  DWORD accepted = refusingStop ? 0 : SERVICE_ACCEPT_STOP;
  if (options.pause != L"refuse") accepted |= SERVICE_ACCEPT_PAUSE_CONTINUE;
  return accepted;
}

void report(DWORD state, DWORD checkPoint = 0, DWORD exitCode = NO_ERROR, DWORD serviceCode = 0) {
  EnterCriticalSection(&statusLock);
  status.dwCurrentState = state;
  status.dwControlsAccepted = acceptedIn(state);
  status.dwWin32ExitCode = exitCode;
  status.dwServiceSpecificExitCode = serviceCode;
  status.dwCheckPoint = checkPoint;
  const bool pending = state != SERVICE_RUNNING && state != SERVICE_PAUSED && state != SERVICE_STOPPED;
  status.dwWaitHint = pending ? options.hint : 0;
  SetServiceStatus(statusHandle, &status);
  LeaveCriticalSection(&statusLock);
}

// Steps between the gate's opening and their acknowledgement.
LONG stepsUnacknowledged = 0;

// Waits for the test's next step; `then` reports the status that the step brings.
template <class Then>
void step(const Then& then) {
  WaitForSingleObject(stepEvent, INFINITE);
  InterlockedIncrement(&stepsUnacknowledged);
  then();
  SetEvent(steppedEvent);
  InterlockedDecrement(&stepsUnacknowledged);
}

// A step that reports stopped lets the dispatcher return at once, and the process would end
// before the test hears of the step (it then waits for it in vain, on a busy machine).
void awaitAcknowledgedSteps() {
  for (int i = 0; i < 1000 && InterlockedCompareExchange(&stepsUnacknowledged, 0, 0) != 0; ++i) Sleep(10);
}

void stopNow() {
  record("stop");
  report(SERVICE_STOPPED);
  SetEvent(stopped);
}

DWORD WINAPI acceptStopLater(void*) {
  step([] {
    InterlockedExchange(&refusingStop, 0);
    report(status.dwCurrentState, status.dwCheckPoint);
  });
  return 0;
}

DWORD WINAPI gatedStop(void*) {
  for (DWORD i = 1; i <= options.stop.count; ++i) step([i] { report(SERVICE_STOP_PENDING, i); });
  step(stopNow);
  return 0;
}

DWORD WINAPI slowStop(void*) {
  for (DWORD i = 1; i <= options.stop.count; ++i) {
    report(SERVICE_STOP_PENDING, i);
    Sleep(options.stop.interval);
  }
  stopNow();
  return 0;
}

void startThread(LPTHREAD_START_ROUTINE routine, void* argument = nullptr) {
  const HANDLE thread = CreateThread(nullptr, 0, routine, argument, 0, nullptr);
  if (thread) CloseHandle(thread);
}

// A pause or continue: its event is recorded and its final state reported once it is done.
struct Transition {
  const char* event;
  DWORD pending;
  DWORD target;
};
const Transition kPause = {"pause", SERVICE_PAUSE_PENDING, SERVICE_PAUSED};
const Transition kContinue = {"continue", SERVICE_CONTINUE_PENDING, SERVICE_RUNNING};
LONG transitionPending = 0;

void finish(const Transition& transition) {
  record(transition.event);
  report(transition.target);
}

DWORD WINAPI gatedTransition(void* argument) {
  const Transition& transition = *static_cast<const Transition*>(argument);
  step([&] {
    InterlockedExchange(&transitionPending, 0);
    finish(transition);
  });
  return 0;
}

// A gated pause or continue stays pending until the gate steps; the same control again
// meanwhile changes nothing.
void pauseOrContinue(const Transition& transition) {
  if (options.pause != L"gated") return finish(transition);
  if (InterlockedExchange(&transitionPending, 1)) return;
  report(transition.pending, 1);
  startThread(gatedTransition, const_cast<Transition*>(&transition));
}

DWORD WINAPI handler(DWORD control, DWORD, void*, void*) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
      if (InterlockedExchange(&stopping, 1)) return NO_ERROR;
      if (options.stop.kind == L"gated")
        startThread(gatedStop);
      else if (options.stop.kind == L"slow")
        startThread(slowStop);
      else
        stopNow();
      return NO_ERROR;
    case SERVICE_CONTROL_PAUSE:
      pauseOrContinue(kPause);
      return NO_ERROR;
    case SERVICE_CONTROL_CONTINUE:
      pauseOrContinue(kContinue);
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

// Wine's manager takes a process that ends before it has seen the stopped status for one
// that never started: the process stays until the manager shows the status.
void awaitManagerState(DWORD state) {
  const SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  const SC_HANDLE self = manager ? OpenServiceW(manager, serviceName.c_str(), SERVICE_QUERY_STATUS) : nullptr;
  SERVICE_STATUS shown = {};
  for (int i = 0; self && i < 500 && QueryServiceStatus(self, &shown) && shown.dwCurrentState != state; ++i) Sleep(10);
  if (self) CloseServiceHandle(self);
  if (manager) CloseServiceHandle(manager);
}

void start() {
  const Mode& mode = options.start;
  if (mode.kind == L"exit") {
    // Wine's StartService fails with 1053 when the first status is neither start pending
    // nor running, or when the next one comes before it has looked at the first.
    report(SERVICE_START_PENDING, 1);
    Sleep(mode.interval ? mode.interval : 500);
    report(SERVICE_STOPPED, 0, ERROR_SERVICE_SPECIFIC_ERROR, mode.count);
    awaitManagerState(SERVICE_STOPPED);
    SetEvent(stopped);
    return;
  }
  if (mode.kind == L"slow") {
    for (DWORD i = 1; i <= mode.count; ++i) {
      report(SERVICE_START_PENDING, i);
      Sleep(mode.interval);
    }
  } else if (mode.kind == L"gated" || mode.kind == L"held") {
    report(SERVICE_START_PENDING, 1);
    for (DWORD i = 2; i <= mode.count; ++i) step([i] { report(SERVICE_START_PENDING, i); });
    step([] { report(SERVICE_RUNNING); });
    return;
  } else if (mode.kind == L"stall") {
    report(SERVICE_START_PENDING, 1);
    return;
  }
  report(SERVICE_RUNNING);
  if (refusingStop) startThread(acceptStopLater);
}

HANDLE gateEvent(const wchar_t* suffix) {
  if (options.gate.empty()) return nullptr;
  return CreateEventW(nullptr, FALSE, FALSE, (L"Global\\" + options.gate + suffix).c_str());
}

void WINAPI serviceMain(DWORD, wchar_t** argv) {
  serviceName = argv[0];
  statusHandle = RegisterServiceCtrlHandlerExW(argv[0], handler, nullptr);
  if (!statusHandle) return;
  record("start");
  start();
  WaitForSingleObject(stopped, INFINITE);
}

// The client side: one request to the service `name` on an open handle.
DWORD request(SC_HANDLE service, const std::wstring& name, const std::wstring& what) {
  SERVICE_STATUS shown = {};
  if (what == L"start") return StartServiceW(service, 0, nullptr) ? NO_ERROR : GetLastError();
  if (what == L"query") {
    if (!QueryServiceStatus(service, &shown)) return GetLastError();
    std::wprintf(L"%ls state %lu\n", name.c_str(), shown.dwCurrentState);
    return NO_ERROR;
  }
  const DWORD code = what == L"pause" ? SERVICE_CONTROL_PAUSE : SERVICE_CONTROL_STOP;
  if (!ControlService(service, code, &shown)) return GetLastError();
  // Up to two minutes for the pause: a busy machine's manager may take its time.
  for (int i = 0; code == SERVICE_CONTROL_PAUSE && i < 12000 && QueryServiceStatus(service, &shown) &&
                  shown.dwCurrentState != SERVICE_PAUSED;
       ++i)
    Sleep(10);
  return NO_ERROR;
}

int control(const std::wstring& name, const std::wstring& what) {
  const SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  const SC_HANDLE service = manager ? OpenServiceW(manager, name.c_str(), SERVICE_ALL_ACCESS) : nullptr;
  const DWORD result = service ? request(service, name, what) : GetLastError();
  if (service) CloseServiceHandle(service);
  if (manager) CloseServiceHandle(manager);
  return int(result);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 4 && std::wstring(argv[1]) == L"--control") return control(argv[2], argv[3]);
  parseArguments(argc, argv);
  refusingStop = options.stop.kind == L"refuse";
  InitializeCriticalSection(&statusLock);
  stopped = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  stepEvent = gateEvent(L".step");
  steppedEvent = gateEvent(L".stepped");
  wchar_t name[] = L"";
  SERVICE_TABLE_ENTRYW table[] = {{name, serviceMain}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherW(table)) {
    std::fwprintf(stderr, L"tevra_test_service: not started as a service (error %lu)\n", GetLastError());
    return 1;
  }
  awaitAcknowledgedSteps();
  return 0;
}
