#include <vector>

#include "runtime/vexception.h"
#include "system/Service.h"
#include "system/ServiceHandles.h"
#include "system/ServiceSeams.h"
#include "system/text/NameList.h"

namespace service {

void dependentServices(NameList& names, const std::wstring& name, DWORD stateFilter, const wchar_t* machine,
                       const wchar_t* database) {
  const servicemanager manager(SC_MANAGER_CONNECT, machine, database);
  const ServiceHandle service =
      openService(manager, name, SERVICE_ENUMERATE_DEPENDENTS, VLOC("service::dependentServices"));
  std::vector<BYTE> buffer(sizeof(ENUM_SERVICE_STATUSW));  // room for one entry
  DWORD needed = 0, count = 0;
  // ERROR_MORE_DATA means the buffer is too small; this is a loop rather than one retry, since
  // more dependents may appear between two calls.
  while (!EnumDependentServicesW(service.get(), stateFilter, reinterpret_cast<ENUM_SERVICE_STATUSW*>(buffer.data()),
                                 DWORD(buffer.size()), &needed, &count)) {
    const DWORD error = GetLastError();
    if (error != ERROR_MORE_DATA)
      throwOsError(L"enum dependent services of service '" + name + L"'", error, VLOC("service::dependentServices"));
    buffer.resize(needed);
  }
  // The name pointers lead into the same buffer, so the names are copied while it still exists.
  const auto* entries = reinterpret_cast<const ENUM_SERVICE_STATUSW*>(buffer.data());
  for (DWORD i = 0; i < count; ++i)
    if (entries[i].lpServiceName && *entries[i].lpServiceName) names.emplace_back(entries[i].lpServiceName);
}

void serviceDependencies(NameList& names, const std::wstring& name, const wchar_t* machine, const wchar_t* database) {
  const servicemanager manager(SC_MANAGER_CONNECT, machine, database);
  const ServiceHandle service = openService(manager, name, SERVICE_QUERY_CONFIG, VLOC("service::serviceDependencies"));
  std::vector<BYTE> buffer(260);
  DWORD needed = 0;
  while (!QueryServiceConfigW(service.get(), reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data()),
                              DWORD(buffer.size()), &needed)) {
    const DWORD error = GetLastError();
    if (error != ERROR_INSUFFICIENT_BUFFER)
      throwOsError(L"query service config '" + name + L"'", error, VLOC("service::serviceDependencies"));
    buffer.assign(needed, 0);
  }
  appendZeroSeparatedNames(reinterpret_cast<const QUERY_SERVICE_CONFIGW*>(buffer.data())->lpDependencies, names);
}

namespace {

// Whether the service is already where `start` wants it; a stop lets what is in progress end
// first. `status` is the one that decided.
bool inWantedState(SERVICE_STATUS& status, const std::wstring& name, bool start, const wchar_t* machine,
                   const wchar_t* database) {
  if (start) {
    queryStatusService(status, name, machine, database);
    return status.dwCurrentState == SERVICE_RUNNING;
  }
  if (const DWORD result = awaitSteadyState(status, name, machine, database))
    throwOsError(L"Stop service " + name, result, VLOC("service::startStopService"));
  return status.dwCurrentState == SERVICE_STOPPED;
}

// The stop control's refusal (1052) counts as done for the control alone; a service that
// took no stop where it stood (`before`) and still stands there was not stopped.
DWORD stopService(const SERVICE_STATUS& before, const std::wstring& name, const wchar_t* machine,
                  const wchar_t* database) {
  const DWORD result = controlService(SERVICE_CONTROL_STOP, name, machine, database);
  if (result || (before.dwControlsAccepted & SERVICE_ACCEPT_STOP)) return result;
  SERVICE_STATUS status = {};
  queryStatusService(status, name, machine, database);
  const bool stays = status.dwCurrentState == SERVICE_RUNNING || status.dwCurrentState == SERVICE_PAUSED;
  return stays && !(status.dwControlsAccepted & SERVICE_ACCEPT_STOP) ? DWORD(ERROR_INVALID_SERVICE_CONTROL) : 0;
}

}  // namespace

void startStopService(const std::wstring& name, bool start, const wchar_t* machine, const wchar_t* database,
                      ProgressCallback callback, uint32_t context, NameList* stoppedDependents) {
  SERVICE_STATUS status = {};
  if (inWantedState(status, name, start, machine, database)) return;
  if (callback) callback(workBegins, name, context);
  NameList related;
  if (start)
    serviceRelations().dependencies(related, name, machine, database);
  else
    serviceRelations().activeDependents(related, name, machine, database);
  for (const std::wstring& relative : related) {
    if (isLoadOrderGroup(relative)) continue;
    if (!start && stoppedDependents) stoppedDependents->push_back(relative);
    startStopService(relative, start, machine, database, nullptr, 0, stoppedDependents);
  }
  if (callback) callback(start ? aboutToStart : aboutToStop, name, context);
  const DWORD result = start ? startService(name, machine, database)
                             : stopService(status, name, machine, database);
  if (result != 0)
    throwOsError((start ? L"Start service " : L"Stop service ") + name, result, VLOC("service::startStopService"));
}

}  // namespace service
