#pragma once
// "FixConfFile": in a directive-style configuration file (ANSI code page) replaces or appends
// a directive's line, or comments matching lines out.
#include <memory>
#include <string>

#include "actions/Action.h"

class FixConfFile : public NoRollbackAction {
 public:
  FixConfFile(std::wstring file, std::wstring name, std::wstring matchSuffix, std::wstring value, std::wstring text);

  // Parameters: file, directive name, match suffix and optionally the value (none: comment out).
  static std::unique_ptr<Action> CreateAction(const std::wstring& parameters, const std::wstring& text);
  // A missing file fails the action; any other failure is only logged as a warning.
  void Commit(vmsi& session) override;

 private:
  std::wstring file_;
  std::wstring name_;
  std::wstring matchSuffix_;
  std::wstring value_;
};
