#pragma once
// "FixIniFile": makes sure one key=value entry of an INI file (OEM code page) is active,
// adding it under a section when missing, or makes sure it is commented out.
#include <memory>
#include <string>

#include "actions/Action.h"

class FixIniFile : public NoRollbackAction {
 public:
  FixIniFile(std::wstring file, std::wstring section, std::wstring key, std::wstring value, bool enable,
             std::wstring text);

  // Parameters: file, section, key, value and optionally "0" to comment the entry out.
  static std::unique_ptr<Action> CreateAction(const std::wstring& parameters, const std::wstring& text);
  // A missing file fails the action; any other failure is only logged as a warning.
  void Commit(vmsi& session) override;

 private:
  std::wstring file_;
  std::wstring section_;
  std::wstring key_;
  std::wstring value_;
  bool enable_;
};
