/*
 * Prepares the action lists of the four installation stages and runs them. Preparation generates
 * one list per stage and stores it in that stage's session property. Execution, a separate export
 * call, reads a list back from the property it is given, logs it masked, parses it and runs its
 * actions.
 */
#include "entry/StageRunner.h"

#include "actions/ActionListDocument.h"
#include "actions/ActionListGenerator.h"
#include "entry/ExportFrame.h"
#include "entry/StageToken.h"
#include "entry/text/Masking.h"
#include "entry/text/StageListLine.h"
#include "installer/vmsi.h"
#include "system/VSID.h"

// The deferred stages read their list from the CustomActionData the package copies it into.
const StageScript kStageScripts[4] = {
    {L"normal", L"Action_OnStageNormal", L"Reconfiguring installed components", L"CustomActionData"},
    {L"precommit", L"Action_OnStagePrecommit", L"Finishing configuration of installed components", L"CustomActionData"},
    {L"postinstall", L"Action_OnStagePostinstall", L"Performing post-installation actions", L"Action_OnStagePostinstall"},
    {L"preinstall", L"Action_OnStagePreinstall", L"Performing pre-installation actions", L"Action_OnStagePreinstall"},
};

// The match is exact, case included: "normal" is found, "Normal" raises.
const StageScript& stageScript(const std::wstring& stage) {
  for (const StageScript& script : kStageScripts)
    if (stage == script.stage) return script;
  throw vexception(L"unknown stage " + stage, VLOC("stageScript"));
}

std::wstring stageScriptLine(const wchar_t* description, const wchar_t* property, const std::wstring& value) {
  return formatString(L"%s: %s = %s", description, property, maskedStageList(value));
}

UINT _ExecuteActionScript(MSIHANDLE handle, const wchar_t* description, const wchar_t* property) {
  return runExport(handle, ThrowLocation{std::wstring(description) + L" ", "_ExecuteActionScript", 196},
                   [&](vmsi& session) {
                     const std::wstring value = session.GetProperty(property);
                     // Only the logged text is masked; the parser below gets the value as read.
                     session.logInfo(stageScriptLine(description, property, value));
                     const ActionList list = readActionList(vxmlLoadXML(value));
                     // This result becomes the export's own; an exception from the body ends as
                     // ERROR_INSTALL_FAILURE in runExport.
                     return executeList(session, list);
                   });
}

void prepareStageLists(vmsi& session) {
  // Looked up by its identifier, since the group's name differs between Windows languages.
  session.SetProperty(L"AdminGroup", VSID::findAccount(VSID::admins(), nullptr));
  session.SetProperty(L"SSLRANDOM", decimalText(uint32_t(GetTickCount())));
  for (const StageScript& script : kStageScripts)
    session.SetProperty(script.listProperty, GenerateCAScript(session, script.stage));
  warnOfUnelevatedStages(session);
}
