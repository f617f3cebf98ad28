#include "actions/Action.h"
#include "actions/CmdAction.h"
#include "actions/CmdSystemAction.h"
#include "actions/FileFolderActions.h"
#include "actions/FixConfFile.h"
#include "actions/FixIniFile.h"
#include "actions/FixTemplateFile.h"
#include "actions/FormBINDKeyAction.h"
#include "actions/RestartServiceAction.h"
#include "actions/StartStopServiceAction.h"
#include "actions/WriteRegistryDWORD.h"
#include "actions/text/ActionTypes.h"
#include "runtime/Strings.h"
#include "runtime/vexception.h"

namespace {

using Creator = std::unique_ptr<Action> (*)(const std::wstring& parameters, const std::wstring& text);

struct ActionType {
  ActionTypeId id;
  Creator create;  // null while the type is not part of this build
};

// The creator of each type rule.
const ActionType kActionTypes[kActionTypeCount] = {
    {ActionTypeId::Cmd, &CmdAction::CreateAction},
    {ActionTypeId::CmdSystem, &CmdSystemAction::CreateAction},
    {ActionTypeId::StartStopService, &StartStopServiceAction::CreateAction},
    {ActionTypeId::RestartService, &RestartServiceAction::CreateAction},
    {ActionTypeId::CopyFile, &CopyFileAction::CreateAction},
    {ActionTypeId::BackupFolder, &BackupFolderAction::CreateAction},
    {ActionTypeId::RestoreFolder, &RestoreFolderAction::CreateAction},
    {ActionTypeId::FormBINDKey, &FormBINDKeyAction::CreateAction},
    {ActionTypeId::WriteRegistryDWORD, &WriteRegistryDWORD::CreateAction},
    {ActionTypeId::FixTemplateFile, &FixTemplateFile::CreateAction},
    {ActionTypeId::FixIniFile, &FixIniFile::CreateAction},
    {ActionTypeId::FixConfFile, &FixConfFile::CreateAction},
    {ActionTypeId::ExecPHPScript, nullptr},
};

}  // namespace

Action::~Action() = default;

void NoRollbackAction::Rollback(vmsi&) {}

std::unique_ptr<Action> Action::CreateAction(const std::wstring& type, const std::wstring& parameters,
                                             const std::wstring& text, bool critical) {
  if (const ActionTypeRule* rule = findActionTypeRule(type)) {
    Creator create = nullptr;
    for (const ActionType& candidate : kActionTypes)
      if (candidate.id == rule->id) create = candidate.create;
    if (!create)
      throw vexception(L"Action type " + type + L" is not supported by this version of the custom-action module",
                       VLOC("Action::CreateAction"));
    std::unique_ptr<Action> action = create(parameters, text);
    action->setCritical(critical);
    return action;
  }
  throw vexception(L"Unable create CustomAction Provider " + type, ThrowLocation{std::wstring(), "Action::CreateAction", 248});
}
