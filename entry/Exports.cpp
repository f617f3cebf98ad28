// The six functions the installer calls, one per custom action of the package.
#include <windows.h>
#include <msi.h>

#include "actions/ActionListDocument.h"
#include "actions/ActionListGenerator.h"
#include "entry/ExportFrame.h"
#include "entry/Password.h"
#include "entry/text/Masking.h"
#include "installer/vmsi.h"
#include "system/VSID.h"

namespace {

// Reads the stage's list, logs it masked, and runs it.
UINT _ExecuteActionScript(MSIHANDLE handle, const wchar_t* description, const wchar_t* property) {
  return runExport(handle, ThrowLocation{std::wstring(description) + L" ", "_ExecuteActionScript", 196},
                   [&](vmsi& session) {
                     const std::wstring value = session.GetProperty(property);
                     session.logInfo(L"%s: %s = %s", description, property, maskPasswords(value));
                     const ActionList list = readActionList(vxmlLoadXML(value));
                     return executeList(session, list);
                   });
}

struct StageList {
  const wchar_t* stage;
  const wchar_t* property;
};
const StageList kStageLists[] = {
    {L"normal", L"Action_OnStageNormal"},
    {L"precommit", L"Action_OnStagePrecommit"},
    {L"postinstall", L"Action_OnStagePostinstall"},
    {L"preinstall", L"Action_OnStagePreinstall"},
};

}  // namespace

extern "C" {

UINT __stdcall OnStageNormal(MSIHANDLE handle) {
  return _ExecuteActionScript(handle, L"Reconfiguring installed components", L"CustomActionData");
}

UINT __stdcall OnStagePrecommit(MSIHANDLE handle) {
  return _ExecuteActionScript(handle, L"Finishing configuration of installed components", L"CustomActionData");
}

UINT __stdcall OnStagePostinstall(MSIHANDLE handle) {
  return _ExecuteActionScript(handle, L"Performing post-installation actions", L"Action_OnStagePostinstall");
}

UINT __stdcall OnStagePreinstall(MSIHANDLE handle) {
  return _ExecuteActionScript(handle, L"Performing pre-installation actions", L"Action_OnStagePreinstall");
}

UINT __stdcall PrepareTevraCustomActions(MSIHANDLE handle) {
  return runExport(handle, ThrowLocation{L"PrepareTevraCustomActions", "PrepareTevraCustomActions", 129},
                   [](vmsi& session) {
                     session.SetProperty(L"AdminGroup", VSID::findAccount(VSID::admins(), nullptr));
                     session.SetProperty(L"SSLRANDOM", decimalText(uint32_t(GetTickCount())));
                     for (const StageList& list : kStageLists)
                       session.SetProperty(list.property, GenerateCAScript(session, list.stage));
                     return UINT(ERROR_SUCCESS);
                   });
}

UINT __stdcall GetPassword(MSIHANDLE handle) {
  return runExport(handle, ThrowLocation{L"GetPassword", "GetPassword", 103}, [](vmsi& session) {
    const std::wstring password = generatePassword(12);
    const std::wstring name = session.GetProperty(L"GET_PASSWORD_PROPERTY");
    session.SetProperty(name, password, true);
    return UINT(ERROR_SUCCESS);
  });
}

}  // extern "C"
