/*
 * Keeps the clock and the relation lookup of the service operations replaceable. Each has a system
 * object and an atomic pointer that the setter swaps; the getter reads the pointer at every call
 * and falls back on the system object when it is null.
 */
#include "system/ServiceSeams.h"

#include <atomic>

#include "runtime/Sync.h"

namespace service {
namespace {

WaitClock systemClock;
ServiceRelations systemRelations;
// Neither pointer owns its object: a replacement must live until it has been swapped out and no
// caller still uses it.
std::atomic<WaitClock*> installedClock{nullptr};
std::atomic<ServiceRelations*> installedRelations{nullptr};

}  // namespace

WaitClock::~WaitClock() = default;

DWORD WaitClock::tickCount() { return GetTickCount(); }

// Without the leading :: this would call itself.
void WaitClock::sleep(DWORD milliseconds) { ::sleep(milliseconds); }

ServiceRelations::~ServiceRelations() = default;

void ServiceRelations::dependencies(NameList& names, const std::wstring& name, const wchar_t* machine,
                                    const wchar_t* database) {
  serviceDependencies(names, name, machine, database);
}

void ServiceRelations::activeDependents(NameList& names, const std::wstring& name, const wchar_t* machine,
                                        const wchar_t* database) {
  dependentServices(names, name, SERVICE_ACTIVE, machine, database);
}

WaitClock& waitClock() {
  WaitClock* clock = installedClock.load();
  return clock ? *clock : systemClock;
}

ServiceRelations& serviceRelations() {
  ServiceRelations* relations = installedRelations.load();
  return relations ? *relations : systemRelations;
}

WaitClock* setWaitClock(WaitClock* replacement) { return installedClock.exchange(replacement); }

ServiceRelations* setServiceRelations(ServiceRelations* replacement) {
  return installedRelations.exchange(replacement);
}

}  // namespace service
