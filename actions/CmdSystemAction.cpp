#include "actions/CmdSystemAction.h"

#include "actions/CommandExitCode.h"
#include "actions/text/ActionTypes.h"
#include "fs/RunTimePath.h"
#include "installer/vmsi.h"
#include "process/VProcess.h"
#include "process/text/CommandDisplay.h"
#include "runtime/Strings.h"
#include "runtime/Sync.h"
#include "runtime/text/TextUtil.h"
#include "runtime/vexception.h"
#include "srvclient/SIDClient.h"

CmdSystemAction::CmdSystemAction(std::wstring commandLine, std::wstring text)
    : NoRollbackAction(std::move(text)), commandLine_(std::move(commandLine)) {}

std::unique_ptr<Action> CmdSystemAction::CreateAction(const std::wstring& parameters, const std::wstring& text) {
  const std::vector<std::wstring> pieces = splitParameters(parameters);
  if (!actionTypeRule(ActionTypeId::cmdSystem).accepts(pieces.size()))
    throw vexception(L"Invalid arguments on call CreateAction:" + commandParametersDisplayForm(parameters),
                     VLOC("CmdSystemAction::CreateAction"));
  return std::make_unique<CmdSystemAction>(pieces[0], text);
}

// The line is shown as a "Cmd" line is: it may carry the password of an account that the
// command sets up, also inside an argument quoted whole.
void CmdSystemAction::Commit(vmsi& session) {
  const std::wstring shown = cmdDisplayForm(commandLine_);
  session.logInfo(L"Execute %s", shown);
  RunTime::SIDClient client;
  // The installer's current directory, with "/" turned into "\".
  const std::wstring directory = RunTime::displayPath(RunTime::currentDirectory());
  const VHandle process(client.execute(RunTime::Sid::localSystem(), false, std::wstring(), commandLine_, directory,
                                       std::wstring(), false, false, false, true, false));
  client.closeInput();
  session.logInfo(L"Output:");
  std::string output, error;
  client.readOutput(output, error, session, nullptr, INFINITE, process.get());
  const int32_t exitCode = int32_t(VProcess::getExitCode(process.get()));
  if (!acceptExitCode(session, exitCode, getText()))
    throw vexception(formatString(L"Command %s failed with code %d. Output: %s\n Stderr: %s\n", shown, int(exitCode),
                                  wstr(output, CP_ACP), wstr(error, CP_ACP)),
                     VLOC("CmdSystemAction::Commit"));
}
