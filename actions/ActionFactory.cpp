/*
 * Turns a type name and its parameter string into a ready action. Action::CreateAction looks up
 * the rule for the name, finds the creator with the same id in a fixed table and calls it; the
 * creator checks the parameters and throws if they do not fit. The critical flag is set
 * afterwards, as creators do not receive it.
 */
#include "actions/Action.h"
#include "actions/CmdAction.h"
#include "actions/CmdSystemAction.h"
#include "actions/FileFolderActions.h"
#include "actions/ExecPHPScriptAction.h"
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

// Every id that findActionTypeRule can return needs a row in the table below, because CreateAction
// calls the creator it finds without testing for null. Rows are matched by id, so their order is
// free.
struct ActionType {
  ActionTypeId id;
  Creator create;
};

// The creator of each type rule.
const ActionType kActionTypes[kActionTypeCount] = {
    {ActionTypeId::cmd, &CmdAction::CreateAction},
    {ActionTypeId::cmdSystem, &CmdSystemAction::CreateAction},
    {ActionTypeId::startStopService, &StartStopServiceAction::CreateAction},
    {ActionTypeId::restartService, &RestartServiceAction::CreateAction},
    {ActionTypeId::copyFile, &CopyFileAction::CreateAction},
    {ActionTypeId::backupFolder, &BackupFolderAction::CreateAction},
    {ActionTypeId::restoreFolder, &RestoreFolderAction::CreateAction},
    {ActionTypeId::formBINDKey, &FormBINDKeyAction::CreateAction},
    {ActionTypeId::writeRegistryDWORD, &WriteRegistryDWORD::CreateAction},
    {ActionTypeId::fixTemplateFile, &FixTemplateFile::CreateAction},
    {ActionTypeId::fixIniFile, &FixIniFile::CreateAction},
    {ActionTypeId::fixConfFile, &FixConfFile::CreateAction},
    {ActionTypeId::execPHPScript, &ExecPHPScriptAction::CreateAction},
};

}  // namespace

Action::~Action() = default;

// Empty because the engine's rollBack reports the progress itself before it calls this.
void NoRollbackAction::Rollback(vmsi&) {}

std::unique_ptr<Action> Action::CreateAction(const std::wstring& type, const std::wstring& parameters,
                                             const std::wstring& text, bool critical) {
  if (const ActionTypeRule* rule = findActionTypeRule(type)) {
    Creator create = nullptr;
    for (const ActionType& candidate : kActionTypes)
      if (candidate.id == rule->id) create = candidate.create;
    std::unique_ptr<Action> action = create(parameters, text);
    // Replaces the default of true that every new action starts with; the engine reads the flag
    // only after a failed commit.
    action->setCritical(critical);
    return action;
  }
  throw vexception(L"Unable create CustomAction Provider " + type, ThrowLocation{std::wstring(), "Action::CreateAction", 248});
}
