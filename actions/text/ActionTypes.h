#pragma once
// The action types a stage list may name and how many parameter pieces each takes: the one
// rule shared by the creators and the table checker.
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
