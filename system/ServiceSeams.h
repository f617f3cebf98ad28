#pragma once
// The two places where the service operations meet something a test must replace: the
// clock of their waits (the rules allow waits of many minutes) and the enumerations of
// related services (some managers report no dependencies at all). The system's versions
// are in use unless a replacement is installed.
#include <windows.h>

#include <string>

#include "system/Service.h"

namespace service {

class WaitClock {
 public:
  virtual ~WaitClock();
  // GetTickCount.
  virtual DWORD tickCount();
  // The library's interruptible sleep.
  virtual void sleep(DWORD milliseconds);
};

// How startStopService finds the services related to one service.
class ServiceRelations {
 public:
  virtual ~ServiceRelations();
  // serviceDependencies.
  virtual void dependencies(NameList& names, const std::wstring& name, const wchar_t* machine,
                            const wchar_t* database);
  // dependentServices with SERVICE_ACTIVE.
  virtual void activeDependents(NameList& names, const std::wstring& name, const wchar_t* machine,
                                const wchar_t* database);
};

WaitClock& waitClock();
ServiceRelations& serviceRelations();

// Install a replacement (null: the system's again) and return the previous one, null for the system's.
WaitClock* setWaitClock(WaitClock* replacement);
ServiceRelations* setServiceRelations(ServiceRelations* replacement);

}  // namespace service
