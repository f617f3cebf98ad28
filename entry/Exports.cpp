// The six functions the installer calls, one per custom action of the package.
#include <windows.h>
#include <msi.h>

#include "entry/ExportFrame.h"
#include "entry/Password.h"
#include "entry/StageRunner.h"
#include "installer/vmsi.h"

namespace {

// The lookup runs before runExport, so a name missing from the table would throw outside the
// frame's catch-all; the four literals passed below each match a row. The row lives in a constant
// table, so its strings outlast the call.
UINT runStage(MSIHANDLE handle, const wchar_t* stage) {
  const StageScript& script = stageScript(stage);
  return _ExecuteActionScript(handle, script.description, script.runProperty);
}

}  // namespace

extern "C" {

UINT __stdcall OnStageNormal(MSIHANDLE handle) {
  return runStage(handle, L"normal");
}

UINT __stdcall OnStagePrecommit(MSIHANDLE handle) {
  return runStage(handle, L"precommit");
}

UINT __stdcall OnStagePostinstall(MSIHANDLE handle) {
  return runStage(handle, L"postinstall");
}

UINT __stdcall OnStagePreinstall(MSIHANDLE handle) {
  return runStage(handle, L"preinstall");
}

UINT __stdcall PrepareTevraCustomActions(MSIHANDLE handle) {
  return runExport(handle, ThrowLocation{L"PrepareTevraCustomActions", "PrepareTevraCustomActions", 129},
                   [](vmsi& session) {
                     prepareStageLists(session);
                     return UINT(ERROR_SUCCESS);
                   });
}

UINT __stdcall GetPassword(MSIHANDLE handle) {
  return runExport(handle, ThrowLocation{L"GetPassword", "GetPassword", 103}, [](vmsi& session) {
    // Twelve characters come out as four digits, four upper-case and four lower-case letters.
    const std::wstring password = generatePassword(12);
    // GET_PASSWORD_PROPERTY holds the name of the property that receives the password, not the
    // password itself.
    session.SetProperty(session.GetProperty(L"GET_PASSWORD_PROPERTY"), password, true);
    return UINT(ERROR_SUCCESS);
  });
}

}  // extern "C"
