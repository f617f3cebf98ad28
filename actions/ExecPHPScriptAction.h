#pragma once
// "ExecPHPScript": runs one of the panel's own PHP scripts with the panel's PHP engine as
// LocalSystem, through the panel's impersonation service. The script is named relative to
// the panel's installation root and runs in its own folder, marked as an internal run by
// the one variable of its environment; its output reaches the installer log while it runs,
// and any exit code but 0 fails the action.
#include <memory>
#include <string>
#include <vector>

#include "actions/Action.h"

class ExecPHPScriptAction : public NoRollbackAction {
 public:
  ExecPHPScriptAction(std::wstring script, std::vector<std::wstring> arguments, std::wstring text);

  // Parameters: the script, then one piece for each argument.
  static std::unique_ptr<Action> CreateAction(const std::wstring& parameters, const std::wstring& text);
  void Commit(vmsi& session) override;

  const std::wstring& script() const { return script_; }
  const std::vector<std::wstring>& arguments() const { return arguments_; }

 private:
  std::wstring script_;
  std::vector<std::wstring> arguments_;
};
