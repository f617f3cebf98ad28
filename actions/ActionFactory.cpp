#include "actions/Action.h"
#include "actions/CmdAction.h"
#include "actions/CmdSystemAction.h"
#include "actions/ExecPHPScriptAction.h"
#include "actions/FixConfFile.h"
#include "actions/FixIniFile.h"
#include "actions/FixTemplateFile.h"
#include "actions/FormBINDKeyAction.h"
#include "actions/RestartServiceAction.h"
#include "actions/StartStopServiceAction.h"
#include "actions/WriteRegistryDWORD.h"
#include "runtime/Strings.h"
#include "runtime/vexception.h"

namespace {

using Creator = std::unique_ptr<Action> (*)(const std::wstring& parameters, const std::wstring& text);

struct ActionType {
  const wchar_t* name;
  Creator create;  // null while the type is not part of this build
};

// Compared in this order, exactly and case-sensitively.
const ActionType kActionTypes[] = {
    {L"Cmd", &CmdAction::CreateAction},
    {L"CmdSystem", &CmdSystemAction::CreateAction},
    {L"StartStopService", &StartStopServiceAction::CreateAction},
    {L"RestartService", &RestartServiceAction::CreateAction},
    {L"CopyFile", nullptr},
    {L"BackupFolder", nullptr},
    {L"RestoreFolder", nullptr},
    {L"FormBINDKey", &FormBINDKeyAction::CreateAction},
    {L"WriteRegistryDWORD", &WriteRegistryDWORD::CreateAction},
    {L"FixTemplateFile", &FixTemplateFile::CreateAction},
    {L"FixIniFile", &FixIniFile::CreateAction},
    {L"FixConfFile", &FixConfFile::CreateAction},
    {L"ExecPHPScript", &ExecPHPScriptAction::CreateAction},
};

}  // namespace

Action::~Action() = default;

void NoRollbackAction::Rollback(vmsi&) {}

std::unique_ptr<Action> Action::CreateAction(const std::wstring& type, const std::wstring& parameters,
                                             const std::wstring& text, bool critical) {
  for (const ActionType& candidate : kActionTypes) {
    if (type != candidate.name) continue;
    if (!candidate.create)
      throw vexception(L"Action type " + type + L" is not supported by this version of the custom-action module",
                       VLOC("Action::CreateAction"));
    std::unique_ptr<Action> action = candidate.create(parameters, text);
    action->setCritical(critical);
    return action;
  }
  throw vexception(L"Unable create CustomAction Provider " + type, ThrowLocation{std::wstring(), "Action::CreateAction", 248});
}
