#include <algorithm>
#include <cstdint>

#include "runtime/Boundary.h"
#include "runtime/CancelUnwind.h"
#include "runtime/LogManager.h"
#include "runtime/ThreadCancelation.h"
#include "system/Service.h"
#include "system/ServiceHandles.h"
#include "system/ServiceSeams.h"

servicemanager::servicemanager(DWORD access, const wchar_t* machine, const wchar_t* database)
    : handle_(OpenSCManagerW(machine, database, access)) {
  if (!handle_) throwOsError(L"OpenSCManager", GetLastError(), VLOC("servicemanager::servicemanager"));
}

// No null test is needed: a constructor that raised never gets its destructor run.
servicemanager::~servicemanager() { CloseServiceHandle(handle_); }

void dumpServiceStatus(const SERVICE_STATUS& status) noexcept {
  LogManager& log = LogManager::instance();
  log.log(LogInfo, L"  Service Type: 0x%x", status.dwServiceType);
  log.log(LogInfo, L"  Controls Accepted: 0x%x", status.dwControlsAccepted);
  log.log(LogInfo, L"  Current State: %d", status.dwCurrentState);
  log.log(LogInfo, L"  Exit Code: %d", status.dwWin32ExitCode);
  log.log(LogInfo, L"  Service Specific Exit Code: %d", status.dwServiceSpecificExitCode);
  log.log(LogInfo, L"  Check Point: %d", status.dwCheckPoint);
  log.log(LogInfo, L"  Wait Hint: %d", status.dwWaitHint);
}

namespace service {

ServiceHandle openService(const servicemanager& manager, const std::wstring& name, DWORD access,
                          ThrowLocation location) {
  ServiceHandle service(manager, name, access);
  if (!service) throwOsError(L"OpenService '" + name + L"'", GetLastError(), std::move(location));
  return service;
}

namespace {

// One supported control: the state the service passes through, the state that counts as success,
// and the access right that sending it takes.
struct ControlRule {
  DWORD control;
  DWORD pending;
  DWORD target;
  DWORD access;
};

const ControlRule kControlRules[] = {
    {SERVICE_CONTROL_STOP, SERVICE_STOP_PENDING, SERVICE_STOPPED, SERVICE_STOP},
    {SERVICE_CONTROL_PAUSE, SERVICE_PAUSE_PENDING, SERVICE_PAUSED, SERVICE_PAUSE_CONTINUE},
    {SERVICE_CONTROL_CONTINUE, SERVICE_CONTINUE_PENDING, SERVICE_RUNNING, SERVICE_PAUSE_CONTINUE},
};

const ControlRule& controlRule(DWORD control) {
  for (const ControlRule& rule : kControlRules)
    if (rule.control == control) return rule;
  // Raised before a handle is opened; SERVICE_CONTROL_INTERROGATE, for example, ends here.
  throw ArgumentException(formatString(L"Unsupported service control %d", int(control)), VLOC("service::controlService"));
}

// The status dump goes before whatever leaves `body`, a cancellation excepted.
template <class Body>
decltype(auto) dumpingOnFailure(const SERVICE_STATUS& status, Body&& body) {
  try {
    return body();
  } catch (const ThreadCancelation::Unwinding&) {
    throw;
  } catch (...) {
    // `status` is a reference, so this shows what the body read last, or the caller's initial
    // values if it failed before a read.
    dumpServiceStatus(status);
    throw;
  }
}

void readStatus(SC_HANDLE service, SERVICE_STATUS& status, const std::wstring& name, ThrowLocation location) {
  if (!QueryServiceStatus(service, &status))
    throwOsError(L"QueryServiceStatus '" + name + L"'", GetLastError(), std::move(location));
}

// How the pending-state wait ended.
struct WaitEnd {
  bool timedOut = false;
  DWORD readError = 0;  // a failed status read ended it
};

// Polls while the service stays in `pending`. Progress (a growing check point) restarts the
// timer, so a service that keeps advancing is waited on without limit; one that stalls gets
// its wait hint plus five minutes, never more than ten.
WaitEnd waitWhilePending(SC_HANDLE service, SERVICE_STATUS& status, DWORD pending) {
  WaitClock& clock = waitClock();
  DWORD since = clock.tickCount();
  // The caller must have read `status` already: its check point is the baseline for progress, and
  // its state decides whether the loop runs at all.
  DWORD checkPoint = status.dwCheckPoint;
  WaitEnd end;
  while (status.dwCurrentState == pending) {
    // A tenth of the hint, kept between 1 and 10 seconds: a hint of 30000 sleeps 3000 ms, a hint
    // of 0 sleeps 1000 ms.
    clock.sleep(std::clamp<DWORD>(status.dwWaitHint / 10, 1000, 10000));
    if (!QueryServiceStatus(service, &status)) {
      // Returned instead of raised because the callers differ: controlService answers with the
      // code, while startFromState raises it.
      end.readError = GetLastError();
      return end;
    }
    if (status.dwCheckPoint > checkPoint) {
      checkPoint = status.dwCheckPoint;
      since = clock.tickCount();
      continue;
    }
    // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFF00 to 0x100 gives
    // 512 ms.
    const DWORD elapsed = clock.tickCount() - since;
    // The sum is 64-bit so that a huge hint cannot wrap to a short limit. A hint of 30000 allows
    // 330000 ms; a hint of 400000 would allow 700000, so the 600000 cap applies.
    if (elapsed > uint64_t(status.dwWaitHint) + 300000 || elapsed > 600000) {
      // The read just made may already show a new state, so callers test the state before they
      // look at this flag.
      end.timedOut = true;
      return end;
    }
  }
  return end;
}

// Up to a minute for the service to leave the state it had before the control.
void settle(SC_HANDLE service, SERVICE_STATUS& status, DWORD before, const std::wstring& name) {
  // Without this wait, a service still reported as running just after a stop would not match the
  // pending state, waitWhilePending would return at once, and the stop would count as failed.
  // Running out of polls is not an error here; the caller judges the final state.
  for (int poll = 0; poll < 60; ++poll) {
    readStatus(service, status, name, VLOC("service::controlService"));
    if (status.dwCurrentState != before) return;
    waitClock().sleep(1000);
  }
}

bool toleratedStopFailure(DWORD control, DWORD error) {
  // These errors count as a finished stop, so controlService answers 0 without waiting. For pause
  // and continue the same codes raise.
  return control == SERVICE_CONTROL_STOP &&
         (error == ERROR_SERVICE_NOT_ACTIVE || error == ERROR_BROKEN_PIPE || error == ERROR_INVALID_SERVICE_CONTROL);
}

// A start, pause or continue in progress: the service is on its way to a steady state.
bool passing(DWORD state) {
  return state == SERVICE_START_PENDING || state == SERVICE_PAUSE_PENDING || state == SERVICE_CONTINUE_PENDING;
}

DWORD startResult(const SERVICE_STATUS& status, const WaitEnd& end) {
  // Checked first, so a service that reached running on the very read that timed out still
  // succeeds.
  if (status.dwCurrentState == SERVICE_RUNNING) return 0;
  if (end.timedOut) return ERROR_TIMEOUT;
  DWORD result = status.dwWin32ExitCode;
  if (result == ERROR_SERVICE_SPECIFIC_ERROR) result = status.dwServiceSpecificExitCode;
  // States are nonzero, so a failure never looks like success: a service that stopped with exit
  // code 0 yields SERVICE_STOPPED, which is 1. With ERROR_SERVICE_SPECIFIC_ERROR and a specific
  // code of 5, the result is 5.
  return result ? result : status.dwCurrentState;
}

DWORD startFromState(const servicemanager& manager, const std::wstring& name, SERVICE_STATUS& status,
                     const wchar_t* machine, const wchar_t* database) {
  const ServiceHandle service = openService(manager, name, SERVICE_ALL_ACCESS, VLOC("service::startService"));
  readStatus(service.get(), status, name, VLOC("service::startService"));
  switch (status.dwCurrentState) {
    case SERVICE_STOP_PENDING:
      // Waits out the stop in progress, since controlService accepts the refusal of a second stop
      // in this state. Only a service that has really stopped goes on to be started.
      if (const DWORD result = controlService(SERVICE_CONTROL_STOP, name, machine, database)) return result;
      [[fallthrough]];
    case SERVICE_STOPPED:
      if (!StartServiceW(service.get(), 0, nullptr)) {
        const DWORD error = GetLastError();
        // Something else started the service after the status read; the wait below then follows
        // that start.
        if (error != ERROR_SERVICE_ALREADY_RUNNING)
          throwOsError(L"StartService '" + name + L"'", error, VLOC("service::startService"));
      }
      // `status` still says stopped from before the start. Without a fresh read the wait would end
      // immediately and startResult would report a failure.
      readStatus(service.get(), status, name, VLOC("service::startService"));
      break;
    case SERVICE_PAUSE_PENDING:
      // The pause has to complete before the continue is sent, so two controls run in sequence and
      // the first failure is returned.
      if (const DWORD result = controlService(SERVICE_CONTROL_PAUSE, name, machine, database)) return result;
      return controlService(SERVICE_CONTROL_CONTINUE, name, machine, database);
    case SERVICE_PAUSED:
    case SERVICE_CONTINUE_PENDING:
      return controlService(SERVICE_CONTROL_CONTINUE, name, machine, database);
    default:
      // Running and start pending need no request. A running service skips the wait loop and gives
      // 0.
      break;
  }
  const WaitEnd end = waitWhilePending(service.get(), status, SERVICE_START_PENDING);
  if (end.readError)
    throwOsError(L"QueryServiceStatus '" + name + L"'", end.readError, VLOC("service::startService"));
  return startResult(status, end);
}

}  // namespace

DWORD queryStatusService(SERVICE_STATUS& status, const std::wstring& name, const wchar_t* machine,
                         const wchar_t* database) {
  dumpingOnFailure(status, [&] {
    const servicemanager manager(SC_MANAGER_CONNECT, machine, database);
    const ServiceHandle service =
        openService(manager, name, SERVICE_QUERY_STATUS, VLOC("service::queryStatusService"));
    readStatus(service.get(), status, name, VLOC("service::queryStatusService"));
  });
  return 0;
}

bool isActive(const std::wstring& name, const wchar_t* machine, const wchar_t* database) {
  SERVICE_STATUS status = {};
  queryStatusService(status, name, machine, database);
  // Paused, pausing and stopping services count as inactive, although their processes may still be
  // running.
  return status.dwCurrentState == SERVICE_START_PENDING || status.dwCurrentState == SERVICE_RUNNING ||
         status.dwCurrentState == SERVICE_CONTINUE_PENDING;
}

DWORD controlService(DWORD control, const std::wstring& name, const wchar_t* machine, const wchar_t* database) {
  const ControlRule& rule = controlRule(control);
  SERVICE_STATUS status = {};
  return dumpingOnFailure(status, [&]() -> DWORD {
    const servicemanager manager(SC_MANAGER_CONNECT, machine, database);
    const ServiceHandle service(manager, name, rule.access | STANDARD_RIGHTS_REQUIRED | SERVICE_QUERY_STATUS);
    if (!service) {
      const DWORD error = GetLastError();
      if (control == SERVICE_CONTROL_STOP && error == ERROR_SERVICE_DOES_NOT_EXIST) return 0;
      throwOsError(L"OpenService '" + name + L"'", error, VLOC("service::controlService"));
    }
    readStatus(service.get(), status, name, VLOC("service::controlService"));
    const DWORD before = status.dwCurrentState;
    // Wine fills the answer with garbage when the control fails: the last status read stays ours.
    SERVICE_STATUS answer = {};
    if (!ControlService(service.get(), control, &answer)) {
      const DWORD error = GetLastError();
      if (toleratedStopFailure(control, error)) return 0;
      // A service that is stopping takes no second stop (1061); it is waited for all the same.
      if (!(control == SERVICE_CONTROL_STOP && error == ERROR_SERVICE_CANNOT_ACCEPT_CTRL &&
            before == SERVICE_STOP_PENDING))
        throwOsError(formatString(L"ControlService '%s' with code %d", name, int(control)), error,
                     VLOC("service::controlService"));
    }
    // One that is already on its way there has nothing left to settle.
    if (before != rule.pending) settle(service.get(), status, before, name);
    const WaitEnd end = waitWhilePending(service.get(), status, rule.pending);
    if (status.dwCurrentState == rule.target) return 0;
    LogManager::instance().log(LogWarning, L"controlService fail");
    dumpServiceStatus(status);
    return end.readError ? end.readError : DWORD(ERROR_TIMEOUT);
  });
}

DWORD awaitSteadyState(SERVICE_STATUS& status, const std::wstring& name, const wchar_t* machine,
                       const wchar_t* database) {
  queryStatusService(status, name, machine, database);
  if (!passing(status.dwCurrentState)) return 0;
  return dumpingOnFailure(status, [&]() -> DWORD {
    const servicemanager manager(SC_MANAGER_CONNECT, machine, database);
    const ServiceHandle service =
        openService(manager, name, SERVICE_QUERY_STATUS, VLOC("service::awaitSteadyState"));
    readStatus(service.get(), status, name, VLOC("service::awaitSteadyState"));
    while (passing(status.dwCurrentState)) {
      const WaitEnd end = waitWhilePending(service.get(), status, status.dwCurrentState);
      if (end.readError) return end.readError;
      if (end.timedOut) return DWORD(ERROR_TIMEOUT);
    }
    return DWORD(0);
  });
}

DWORD startService(const std::wstring& name, const wchar_t* machine, const wchar_t* database) {
  return VBOUNDARY("service::startService", [&] { return formatString(L"startService(%s)", name); }, [&] {
    ThreadCancelation::CancelationPoint deferred(ThreadCancelation::Deferred);
    SERVICE_STATUS status = {};
    const DWORD result = dumpingOnFailure(status, [&] {
      const servicemanager manager(SC_MANAGER_CONNECT, machine, database);
      return startFromState(manager, name, status, machine, database);
    });
    // A nonzero result is returned, not raised, so dumpingOnFailure has not logged it and the
    // status is written here.
    if (result != 0) {
      LogManager::instance().log(LogWarning, L"StartService '%s' failed", name);
      dumpServiceStatus(status);
    }
    deferred.leave();
    return result;
  });
}

}  // namespace service
