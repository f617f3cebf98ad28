#pragma once
// The action types a stage list may name, how many parameter pieces each takes and what a
// creator asks of single pieces: the one rule shared by the creators and the table checker.
#include <cstddef>
#include <string>

// Lower case: windows.h makes macros of names such as CopyFile.
enum class ActionTypeId {
  cmd,
  cmdSystem,
  startStopService,
  restartService,
  copyFile,
  backupFolder,
  restoreFolder,
  formBINDKey,
  writeRegistryDWORD,
  fixTemplateFile,
  fixIniFile,
  fixConfFile,
  execPHPScript,
};

constexpr std::size_t kActionTypeCount = 13;
constexpr std::size_t kNoPieceLimit = static_cast<std::size_t>(-1);

struct ActionTypeRule {
  ActionTypeId id;
  const wchar_t* name;
  std::size_t minPieces;
  std::size_t maxPieces;  // kNoPieceLimit: any number from minPieces on

  bool accepts(std::size_t pieces) const { return pieces >= minPieces && pieces <= maxPieces; }
  // "exactly 2", "1 or 2", "at least 1".
  std::wstring describeCount() const;
};

// In the factory's order of comparison.
extern const ActionTypeRule kActionTypeRules[kActionTypeCount];

const ActionTypeRule& actionTypeRule(ActionTypeId id);
// Exact, case-sensitive; null for a name that is no action type.
const ActionTypeRule* findActionTypeRule(const std::wstring& name);

// Written like an action but creating none when a list is read.
constexpr const wchar_t* kGroupActionName = L"GroupAction";

// The folder a BackupFolder or RestoreFolder piece names, normalised ("." and ".." resolved,
// repeated and trailing separators dropped) so that the backup is its sibling: installer
// folder properties end with a separator, and ‘C:\data\.’ must not back up into itself.
// Empty for a volume root or when nothing is left: the creator rejects the row.
std::wstring actionFolder(const std::wstring& piece);

enum class RegistryRoot { unknown, localMachine, classesRoot };

struct RegistryRootName {
  RegistryRoot root;
  const wchar_t* piece;  // as WriteRegistryDWORD's first piece, case-sensitive
  const wchar_t* key;    // the predefined key it stands for
};

extern const RegistryRootName kRegistryRootNames[2];

// The root a WriteRegistryDWORD piece names exactly; unknown otherwise: the creator rejects the row.
RegistryRoot registryRoot(const std::wstring& piece);
