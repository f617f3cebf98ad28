#pragma once
// "StartStopService": starts a service after the services it depends on, or stops it after
// its active dependents.
#include <memory>
#include <string>

#include "actions/Action.h"

class StartStopServiceAction : public NoRollbackAction {
 public:
  StartStopServiceAction(std::wstring serviceName, bool start, std::wstring text);

  // Parameters: the start flag (exactly "true" starts, anything else stops), the service name.
  static std::unique_ptr<Action> CreateAction(const std::wstring& parameters, const std::wstring& text);
  void Commit(vmsi& session) override;

 private:
  std::wstring serviceName_;
  bool start_;
};
