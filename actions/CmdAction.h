#pragma once
// "Cmd": runs a command line as a child of the installer's process, optionally in a working
// directory, with its standard output and error merged and copied into the installer log.
// Its exit code decides: 0 succeeds, 1703 and 3010 ask for a reboot, anything else fails.
#include <memory>
#include <string>

#include "actions/Action.h"

class CmdAction : public NoRollbackAction {
 public:
  CmdAction(std::wstring commandLine, std::wstring workingDirectory, std::wstring text);

  // Parameters: the command line, then optionally the working directory.
  static std::unique_ptr<Action> CreateAction(const std::wstring& parameters, const std::wstring& text);
  void Commit(vmsi& session) override;

  const std::wstring& commandLine() const { return commandLine_; }
  const std::wstring& workingDirectory() const { return workingDirectory_; }

 private:
  std::wstring commandLine_;
  std::wstring workingDirectory_;
};
