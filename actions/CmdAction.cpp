#include "actions/CmdAction.h"

#include "actions/ChildOutput.h"
#include "actions/CommandExitCode.h"
#include "actions/text/ActionTypes.h"
#include "installer/vmsi.h"
#include "process/text/CommandDisplay.h"
#include "process/vexecutil.h"
#include "runtime/Strings.h"
#include "runtime/text/TextUtil.h"
#include "runtime/vexception.h"

CmdAction::CmdAction(std::wstring commandLine, std::wstring workingDirectory, std::wstring text)
    : NoRollbackAction(std::move(text)),
      commandLine_(std::move(commandLine)),
      workingDirectory_(std::move(workingDirectory)) {}

std::unique_ptr<Action> CmdAction::CreateAction(const std::wstring& parameters, const std::wstring& text) {
  const std::vector<std::wstring> pieces = splitParameters(parameters);
  if (!actionTypeRule(ActionTypeId::cmd).accepts(pieces.size()))
    throw vexception(L"Invalid arguments on call CreateAction:" + commandParametersDisplayForm(parameters),
                     VLOC("CmdAction::CreateAction"));
  return std::make_unique<CmdAction>(pieces[0], pieces.size() == 2 ? pieces[1] : std::wstring(), text);
}

void CmdAction::Commit(vmsi& session) {
  vexecutil runner;
  runner.commandLine = commandLine_;
  runner.workingDirectory = workingDirectory_;
  runner.captureStdout = true;
  runner.stderrToStdout = true;
  runner.noWindow = true;
  const std::wstring shown = cmdDisplayForm(commandLine_);
  runner.displayCommandLine = shown;
  session.logInfo(L"Execute %s %s", runner.application, shown);
  runner.start();
  const std::string output = logChildOutput(*runner.stdoutReader(), runner.process().hProcess, session);
  runner.waitForExit(INFINITE);
  const int32_t exitCode = int32_t(runner.exitCode());
  if (!acceptExitCode(session, exitCode, getText()))
    throw vexception(
        formatString(L"Command %s failed with code %d. Output: %s\n", shown, int(exitCode), wstr(output, CP_ACP)),
        VLOC("CmdAction::Commit"));
}
