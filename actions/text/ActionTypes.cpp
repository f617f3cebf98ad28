#include "actions/text/ActionTypes.h"

#include "fs/text/PathText.h"

// Rows must stand in the order of ActionTypeId, because actionTypeRule uses the id as index:
// fixIniFile is 10 and must be the eleventh row. A new type needs its enumerator, its row and a
// higher kActionTypeCount together.
const ActionTypeRule kActionTypeRules[kActionTypeCount] = {
    {ActionTypeId::cmd, L"Cmd", 1, 2},
    {ActionTypeId::cmdSystem, L"CmdSystem", 1, 1},
    {ActionTypeId::startStopService, L"StartStopService", 2, 2},
    {ActionTypeId::restartService, L"RestartService", 1, 1},
    {ActionTypeId::copyFile, L"CopyFile", 2, 2},
    {ActionTypeId::backupFolder, L"BackupFolder", 1, 1},
    {ActionTypeId::restoreFolder, L"RestoreFolder", 1, 1},
    {ActionTypeId::formBINDKey, L"FormBINDKey", 2, 2},
    {ActionTypeId::writeRegistryDWORD, L"WriteRegistryDWORD", 4, 4},
    {ActionTypeId::fixTemplateFile, L"FixTemplateFile", 1, kNoPieceLimit},
    {ActionTypeId::fixIniFile, L"FixIniFile", 4, 5},
    {ActionTypeId::fixConfFile, L"FixConfFile", 3, 4},
    {ActionTypeId::execPHPScript, L"ExecPHPScript", 1, kNoPieceLimit},
};

// The unlimited case is tested first, or the huge kNoPieceLimit would be printed as a number.
// Limits 4 and 5 give "4 or 5"; 2 and 4 would give "2 to 4".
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

namespace {
bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }
}  // namespace

std::wstring actionFolder(const std::wstring& piece) {
  std::wstring folder = pathtext::removeTrailingSeparators(pathtext::normalizePath(piece));
  if (folder.empty()) return folder;
  // A share name keeps both of its leading separators.
  const bool share = piece.size() > 2 && isSeparator(piece[0]) && isSeparator(piece[1]) && piece[2] != L'?' && piece[2] != L'.';
  if (share) folder.insert(0, 1, L'\\');
  // A volume root has no sibling to hold the backup, and a ".." above the root names no folder of it.
  const bool drive = piece.size() >= 2 && piece[1] == L':';
  if (drive && (folder.size() <= 2 || folder.compare(0, 2, piece, 0, 2) != 0)) return std::wstring();
  return folder;
}

const RegistryRootName kRegistryRootNames[2] = {
    {RegistryRoot::localMachine, L"LM", L"HKEY_LOCAL_MACHINE"},
    {RegistryRoot::classesRoot, L"CR", L"HKEY_CLASSES_ROOT"},
};

RegistryRoot registryRoot(const std::wstring& piece) {
  for (const RegistryRootName& name : kRegistryRootNames)
    if (piece == name.piece) return name.root;
  return RegistryRoot::unknown;
}
