#pragma once
// "CmdSystem": runs a command line as LocalSystem through the panel's impersonation service,
// with its standard output and error read apart and copied into the installer log. Its exit
// code decides as for "Cmd": 0 succeeds, 1703 and 3010 ask for a reboot, anything else fails.
#include <memory>
#include <string>

#include "actions/Action.h"

class CmdSystemAction : public NoRollbackAction {
 public:
  CmdSystemAction(std::wstring commandLine, std::wstring text);

  // Parameters: the command line alone.
  static std::unique_ptr<Action> CreateAction(const std::wstring& parameters, const std::wstring& text);
  void Commit(vmsi& session) override;

  const std::wstring& commandLine() const { return commandLine_; }

 private:
  std::wstring commandLine_;
};
