#include "entry/StageRunner.h"

#include "actions/ActionListDocument.h"
#include "actions/ActionListGenerator.h"
#include "entry/ExportFrame.h"
#include "entry/text/Masking.h"
#include "installer/vmsi.h"
#include "system/VSID.h"

namespace {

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

UINT _ExecuteActionScript(MSIHANDLE handle, const wchar_t* description, const wchar_t* property) {
  return runExport(handle, ThrowLocation{std::wstring(description) + L" ", "_ExecuteActionScript", 196},
                   [&](vmsi& session) {
                     const std::wstring value = session.GetProperty(property);
                     session.logInfo(L"%s: %s = %s", description, property, maskPasswords(value));
                     const ActionList list = readActionList(vxmlLoadXML(value));
                     return executeList(session, list);
                   });
}

void prepareStageLists(vmsi& session) {
  session.SetProperty(L"AdminGroup", VSID::findAccount(VSID::admins(), nullptr));
  session.SetProperty(L"SSLRANDOM", decimalText(uint32_t(GetTickCount())));
  for (const StageList& list : kStageLists) session.SetProperty(list.property, GenerateCAScript(session, list.stage));
}
