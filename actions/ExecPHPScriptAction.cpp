#include "actions/ExecPHPScriptAction.h"

#include <windows.h>

#include <optional>
#include <vector>

#include "actions/text/ActionTypes.h"
#include "fs/VFileName.h"
#include "installer/vmsi.h"
#include "process/CommandResolution.h"
#include "process/VProcess.h"
#include "process/text/CommandDisplay.h"
#include "process/text/CommandLine.h"
#include "runtime/Boundary.h"
#include "runtime/Strings.h"
#include "runtime/Sync.h"
#include "runtime/text/TextUtil.h"
#include "srvclient/SIDClient.h"
#include "system/RunTimeSid.h"

namespace {

// The value of this process's variable `name`; none when it has no such variable.
std::optional<std::wstring> ownVariable(const wchar_t* name) {
  std::vector<wchar_t> value(256);
  for (;;) {
    const DWORD length = GetEnvironmentVariableW(name, value.data(), DWORD(value.size()));
    if (length == 0) return std::nullopt;
    if (length < value.size()) return std::wstring(value.data(), length);
    value.resize(length);
  }
}

// The panel's scripts tell an installer run by TEVRA_INTERNAL_PHP_EXEC. Beside it go the
// few variables of our own that Windows needs in every process: without SystemRoot its
// sockets and cryptography fail, and temporary files need TEMP and TMP.
std::wstring internalRunEnvironment() {
  scripttext::EnvironmentVariables variables;
  setEnvironmentVariable(variables, L"TEVRA_INTERNAL_PHP_EXEC", L"1");
  for (const wchar_t* name : {L"SystemRoot", L"SystemDrive", L"windir", L"TEMP", L"TMP"})
    if (const std::optional<std::wstring> value = ownVariable(name)) setEnvironmentVariable(variables, name, *value);
  return environmentBlock(variables);
}

}  // namespace

ExecPHPScriptAction::ExecPHPScriptAction(std::wstring script, std::vector<std::wstring> arguments, std::wstring text)
    : NoRollbackAction(std::move(text)), script_(std::move(script)), arguments_(std::move(arguments)) {}

std::unique_ptr<Action> ExecPHPScriptAction::CreateAction(const std::wstring& parameters, const std::wstring& text) {
  std::vector<std::wstring> pieces = splitParameters(parameters);
  if (!actionTypeRule(ActionTypeId::execPHPScript).accepts(pieces.size()))
    throw vexception(L"Invalid arguments on call ExecPHPScriptAction", VLOC("ExecPHPScriptAction::CreateAction"));
  std::wstring script = std::move(pieces.front());
  // The first piece has been moved out, so its slot is dropped and only arguments remain: the
  // pieces a.php, x, y give the script a.php with the arguments x and y.
  pieces.erase(pieces.begin());
  return std::make_unique<ExecPHPScriptAction>(std::move(script), std::move(pieces), text);
}

void ExecPHPScriptAction::Commit(vmsi& session) {
  VBOUNDARY("ExecPHPScriptAction::Commit", [&] { return formatString(L"ExecPHPScript(%s)", script_); }, [&] {
    std::wstring arguments;
    for (const std::wstring& argument : arguments_) arguments += L" " + quoteArgument(argument);
    const std::wstring scriptPath = VFileName::combine(panelRoot(), script_);
    const std::wstring commandLine = resolveCommand(scriptPath, arguments, std::wstring(), false, true);
    const std::wstring workingDirectory = VFileName::removeFileSpec(scriptPath);
    // Each parameter piece is one argument: its password is hidden inside it as well.
    const std::wstring shown = scriptDisplayForm(splitCommandLine(commandLine));
    session.logInfo(L"Execute PHP script '%s'", shown);

    RunTime::SIDClient client;
    const VHandle process(client.execute(RunTime::Sid::localSystem(), false, std::wstring(), commandLine,
                                         workingDirectory, internalRunEnvironment(), false, false, false, true, false));
    client.closeInput();
    session.logInfo(L"Output:");
    std::string output;
    std::string error;
    client.readOutput(output, error, session, nullptr, INFINITE, process.get());
    const int32_t exitCode = int32_t(VProcess::getExitCode(process.get()));
    if (exitCode != 0)
      throw vexception(formatString(L"Execution of PHP script '%s' failed with code = %d. Output: %s\n Stderr: %s\n",
                                    shown, int(exitCode), wstr(output, CP_ACP), wstr(error, CP_ACP)),
                       VLOC("ExecPHPScriptAction::Commit"));
  });
}
