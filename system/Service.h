#pragma once
// The service control manager as the service actions use it: status reads, the stop,
// pause and continue controls, starting, and starting or stopping a service together with
// the services it depends on or that depend on it. Every operation opens and closes its
// own handles and raises on failure; machine and database null mean the local machine's
// active services database.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace service {

using NameList = std::vector<std::wstring>;

// Events of startStopService's callback.
enum ProgressEvent { workBegins = 0, aboutToStart = 1, aboutToStop = 2 };
using ProgressCallback = void (*)(int event, const std::wstring& serviceName, uint32_t context);

// 0; the status is filled in. Raises when the service cannot be opened or read.
DWORD queryStatusService(SERVICE_STATUS& status, const std::wstring& name, const wchar_t* machine = nullptr,
                         const wchar_t* database = nullptr);
// Start pending, running or continue pending.
bool isActive(const std::wstring& name, const wchar_t* machine = nullptr, const wchar_t* database = nullptr);
// Sends SERVICE_CONTROL_STOP, _PAUSE or _CONTINUE and waits for the matching state: 0 when
// it is reached, else a Win32 code. Stopping a missing or inactive service answers 0.
DWORD controlService(DWORD control, const std::wstring& name, const wchar_t* machine = nullptr,
                     const wchar_t* database = nullptr);
// Waits while the service is start, pause or continue pending (the pending wait and its
// limits): 0 once it has left those states, the status then holding the one it reached;
// else the time-out or the failed read's code. Raises when the service cannot be read.
DWORD awaitSteadyState(SERVICE_STATUS& status, const std::wstring& name, const wchar_t* machine = nullptr,
                       const wchar_t* database = nullptr);
// Brings the service to running from whatever state it is in: 0 when it runs, else the
// time-out, the service's exit code or its state.
DWORD startService(const std::wstring& name, const wchar_t* machine = nullptr, const wchar_t* database = nullptr);
// Appends the names of the dependents in `stateFilter` (SERVICE_ACTIVE, ...) in the manager's order.
void dependentServices(NameList& names, const std::wstring& name, DWORD stateFilter, const wchar_t* machine = nullptr,
                       const wchar_t* database = nullptr);
// Appends the dependency list of the service's configuration, load-order groups included.
void serviceDependencies(NameList& names, const std::wstring& name, const wchar_t* machine = nullptr,
                         const wchar_t* database = nullptr);
// Starts the service after its dependencies, or stops it after its active dependents, depth
// first; entries of load-order groups ("+" and the group) are no services and are passed
// over. A stop appends every dependent it reaches to `stoppedDependents` (when given) in
// the order in which they can be started again. A start leaves a running service alone, a
// stop a stopped one, each with its related services; a stop first waits for a start,
// pause or continue in progress to end, and fails when it does not, and a paused or
// stopping service is stopped (and waited for) like a running one; one that accepts no stop
// and stays running or paused fails the stop with 1052.
void startStopService(const std::wstring& name, bool start, const wchar_t* machine = nullptr,
                      const wchar_t* database = nullptr, ProgressCallback callback = nullptr, uint32_t context = 0,
                      NameList* stoppedDependents = nullptr);

}  // namespace service

// Writes the status's seven fields to the log at level Info.
void dumpServiceStatus(const SERVICE_STATUS& status) noexcept;
