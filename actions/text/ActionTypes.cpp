#include "actions/text/ActionTypes.h"

const ActionTypeRule kActionTypeRules[kActionTypeCount] = {
    {ActionTypeId::Cmd, L"Cmd", 1, 2},
    {ActionTypeId::CmdSystem, L"CmdSystem", 1, 1},
    {ActionTypeId::StartStopService, L"StartStopService", 2, 2},
    {ActionTypeId::RestartService, L"RestartService", 1, 1},
    {ActionTypeId::CopyFile, L"CopyFile", 2, 2},
    {ActionTypeId::BackupFolder, L"BackupFolder", 1, 1},
    {ActionTypeId::RestoreFolder, L"RestoreFolder", 1, 1},
    {ActionTypeId::FormBINDKey, L"FormBINDKey", 2, 2},
    {ActionTypeId::WriteRegistryDWORD, L"WriteRegistryDWORD", 4, 4},
    {ActionTypeId::FixTemplateFile, L"FixTemplateFile", 1, kNoPieceLimit},
    {ActionTypeId::FixIniFile, L"FixIniFile", 4, 5},
    {ActionTypeId::FixConfFile, L"FixConfFile", 3, 4},
    {ActionTypeId::ExecPHPScript, L"ExecPHPScript", 1, kNoPieceLimit},
};

std::wstring ActionTypeRule::describeCount() const {
  if (maxPieces == kNoPieceLimit) return L"at least " + std::to_wstring(minPieces);
  if (maxPieces == minPieces) return L"exactly " + std::to_wstring(minPieces);
  if (maxPieces == minPieces + 1) return std::to_wstring(minPieces) + L" or " + std::to_wstring(maxPieces);
  return std::to_wstring(minPieces) + L" to " + std::to_wstring(maxPieces);
}

const ActionTypeRule& actionTypeRule(ActionTypeId id) { return kActionTypeRules[static_cast<std::size_t>(id)]; }

const ActionTypeRule* findActionTypeRule(const std::wstring& name) {
  for (const ActionTypeRule& rule : kActionTypeRules)
    if (name == rule.name) return &rule;
  return nullptr;
}
