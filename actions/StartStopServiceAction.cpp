/*
 * Turns a flag and a service name into one call of service::startStopService: CreateAction settles
 * the direction when the parameters are parsed, and Commit just passes both stored values on.
 */
#include "actions/StartStopServiceAction.h"

#include "actions/text/ActionTypes.h"
#include "runtime/text/TextUtil.h"
#include "runtime/vexception.h"
#include "system/Service.h"

StartStopServiceAction::StartStopServiceAction(std::wstring serviceName, bool start, std::wstring text)
    : NoRollbackAction(std::move(text)), serviceName_(std::move(serviceName)), start_(start) {}

std::unique_ptr<Action> StartStopServiceAction::CreateAction(const std::wstring& parameters, const std::wstring& text) {
  const std::vector<std::wstring> pieces = splitParameters(parameters);
  if (!actionTypeRule(ActionTypeId::startStopService).accepts(pieces.size()))
    throw vexception(L"Invalid arguments on call StartStopServiceAction", VLOC("StartStopServiceAction::CreateAction"));
  // The flag comes first in the parameters but second in the constructor. "True" and "1" do not
  // match, so they stop the service.
  return std::make_unique<StartStopServiceAction>(pieces[1], pieces[0] == L"true", text);
}

// The wrapper's own failure reaches the engine unchanged.
void StartStopServiceAction::Commit(vmsi&) { service::startStopService(serviceName_, start_); }
