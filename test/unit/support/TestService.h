#pragma once
// Real services for the service tests: the test service program (test/service) created in
// the prefix's service control manager under a fresh name and deleted again, the lock-step
// gate that lets a test move such a service from one status to the next, and a clock in
// virtual time for the waits of the service operations.
#include <windows.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/Failures.h"
#include "system/ServiceSeams.h"

class ServiceGate;

// How long a test waits in real time for a service to move: only a hung service takes this
// long, and a machine busy with other work must never make a test fail.
constexpr DWORD generousWait = 120000;

class TestService {
 public:
  // `arguments` are the test service's options (see test/service/TestService.cpp); a gate
  // is added to them.
  explicit TestService(const std::wstring& arguments = L"", ServiceGate* gate = nullptr);
  // Stops the service, stepping its gate while it stays, and deletes it. Wine's manager keeps
  // a service whose process was ended in its state, so that is the last resort.
  ~TestService();
  TestService(const TestService&) = delete;
  TestService& operator=(const TestService&) = delete;

  const std::wstring& name() const { return name_; }
  SERVICE_STATUS status() const;
  DWORD state() const { return status().dwCurrentState; }
  // Calls the manager directly, past the module: the error code, 0 on success.
  DWORD startDirectly() const;
  DWORD controlDirectly(DWORD control) const;
  // Polls in real time until `done` holds for the status.
  bool waitFor(const std::function<bool(const SERVICE_STATUS&)>& done, DWORD timeout = generousWait) const;
  bool waitForState(DWORD state, DWORD timeout = generousWait) const;

 private:
  void stop();

  std::wstring name_;
  ServiceGate* gate_;
  SC_HANDLE manager_ = nullptr;
  SC_HANDLE service_ = nullptr;
};

// The lines that the service's record holds after `events`, in order.
std::vector<std::string> recordedEvents(const std::vector<const char*>& events, const TestService& service);

// Brings a test service into a state with direct calls of the manager.
using Preparation = std::function<void(const TestService&, ServiceGate&)>;
// Sends the controls in order; the gate steps after each but the last (after the last too
// when `stepAfterLast`), so that each gated control before it is finished.
Preparation controls(std::vector<DWORD> codes, bool stepAfterLast = false);

// The events of a gated test service ("--gate NAME").
class ServiceGate {
 public:
  ServiceGate();
  ~ServiceGate();
  ServiceGate(const ServiceGate&) = delete;
  ServiceGate& operator=(const ServiceGate&) = delete;

  const std::wstring& name() const { return name_; }
  // Lets the service take one step and waits until it has reported the step's status.
  bool step(DWORD timeout = generousWait);

 private:
  std::wstring name_;
  HANDLE step_;
  HANDLE stepped_;
};

// Installed for its lifetime: every sleep of the service waits advances the tick count by
// its length at once, is recorded, and then calls `onSleep` with its number (from 1).
class VirtualClock : public service::WaitClock {
 public:
  explicit VirtualClock(std::function<void(size_t)> onSleep = {});
  ~VirtualClock() override;

  DWORD tickCount() override { return tick_; }
  void sleep(DWORD milliseconds) override;
  const std::vector<DWORD>& sleeps() const { return sleeps_; }

 private:
  std::function<void(size_t)> onSleep_;
  std::vector<DWORD> sleeps_;
  DWORD tick_ = 0xFFFF0000;  // a minute before GetTickCount wraps: the waits must use unsigned differences
  service::WaitClock* previous_;
};

// A virtual clock whose sleeps move a gated service on, up to `steps` steps of its gate: a
// sleep while the service is pending steps the gate; any other sleep waits in real time while
// a start is in progress, since a new process reports its first status in its own time.
class SteppingClock : public VirtualClock {
 public:
  SteppingClock(const TestService& service, ServiceGate& gate, size_t steps);
  size_t stepsTaken() const { return taken_; }

 private:
  void onSleep();

  const TestService& service_;
  ServiceGate& gate_;
  size_t steps_;
  size_t taken_ = 0;
};

// Installed for its lifetime: a recorded graph of dependencies between real services, each
// listed after those it depends on. The active dependents are what the manager enumerates:
// those, direct and indirect, that the real manager does not show stopped, in reverse start
// order. Dependencies are given as recorded, load-order groups ("+NAME") included.
class RecordedServiceGraph : public service::ServiceRelations {
 public:
  explicit RecordedServiceGraph(std::vector<std::pair<std::wstring, std::vector<std::wstring>>> dependencies);
  ~RecordedServiceGraph() override;

  void dependencies(service::NameList& names, const std::wstring& name, const wchar_t* machine,
                    const wchar_t* database) override;
  void activeDependents(service::NameList& names, const std::wstring& name, const wchar_t* machine,
                        const wchar_t* database) override;

 private:
  std::vector<std::pair<std::wstring, std::vector<std::wstring>>> dependencies_;
  service::ServiceRelations* previous_;
};
