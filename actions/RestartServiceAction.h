#pragma once
// "RestartService": stops a service with its active dependents, then starts it and every
// dependent it stopped, so that the same services run afterwards.
#include <memory>
#include <string>

#include "actions/Action.h"

class RestartServiceAction : public NoRollbackAction {
 public:
  RestartServiceAction(std::wstring serviceName, std::wstring text);

  // Parameters: the service name.
  static std::unique_ptr<Action> CreateAction(const std::wstring& parameters, const std::wstring& text);
  void Commit(vmsi& session) override;

 private:
  std::wstring serviceName_;
};
