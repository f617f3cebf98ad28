#pragma once
// "WriteRegistryDWORD": sets one REG_DWORD value in the 32-bit registry view, creating
// the key when needed.
#include <windows.h>

#include <memory>
#include <string>

#include "actions/Action.h"

class WriteRegistryDWORD : public NoRollbackAction {
 public:
  WriteRegistryDWORD(HKEY root, std::wstring keyPath, std::wstring valueName, DWORD value, std::wstring text);

  // Parameters: root ("CR" or "LM"), key path, value name, decimal value (0 to 4294967295,
  // or -2147483648 to -1 for the same bits).
  static std::unique_ptr<Action> CreateAction(const std::wstring& parameters, const std::wstring& text);
  void Commit(vmsi& session) override;

 private:
  HKEY root_;
  std::wstring keyPath_;
  std::wstring valueName_;
  DWORD value_;
};
