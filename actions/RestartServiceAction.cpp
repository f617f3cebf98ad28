/*
 * Restarts a service in three steps that share one list: the stop fills stoppedDependents, the
 * service is started, and then the listed dependents are started.
 */
#include "actions/RestartServiceAction.h"

#include "actions/text/ActionTypes.h"
#include "runtime/Boundary.h"
#include "runtime/Strings.h"
#include "runtime/text/TextUtil.h"
#include "runtime/vexception.h"
#include "system/Service.h"

RestartServiceAction::RestartServiceAction(std::wstring serviceName, std::wstring text)
    : NoRollbackAction(std::move(text)), serviceName_(std::move(serviceName)) {}

std::unique_ptr<Action> RestartServiceAction::CreateAction(const std::wstring& parameters, const std::wstring& text) {
  const std::vector<std::wstring> pieces = splitParameters(parameters);
  if (!actionTypeRule(ActionTypeId::restartService).accepts(pieces.size()))
    throw vexception(L"Invalid arguments on call RestartServiceAction", VLOC("RestartServiceAction::CreateAction"));
  return std::make_unique<RestartServiceAction>(pieces[0], text);
}

// Nothing is undone on failure: what was stopped before it stays stopped.
void RestartServiceAction::Commit(vmsi&) {
  VBOUNDARY("RestartServiceAction::Commit", [&] { return formatString(L"Restart service %s", serviceName_); }, [&] {
    service::NameList stoppedDependents;
    service::startStopService(serviceName_, false, nullptr, nullptr, nullptr, 0, &stoppedDependents);
    // The service must be up before its dependents, which rely on it.
    service::startStopService(serviceName_, true);
    // An empty list makes this a plain stop and start. If starting one dependent throws, the loop
    // ends and those after it are not started.
    for (const std::wstring& dependent : stoppedDependents) service::startStopService(dependent, true);
  });
}
