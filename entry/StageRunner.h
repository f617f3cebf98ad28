#pragma once
#include <windows.h>
#include <msi.h>

#include <string>

class vmsi;

// One stage's list: its name in the table, the property the preparation stores it in, and
// what its export logs and reads the list from.
struct StageScript {
  const wchar_t* stage;
  const wchar_t* listProperty;
  const wchar_t* description;
  const wchar_t* runProperty;
};
extern const StageScript kStageScripts[4];
const StageScript& stageScript(const std::wstring& stage);

// The line a stage logs before it reads its list, with the password values masked and the
// parameters of command rows in their display form.
std::wstring stageScriptLine(const wchar_t* description, const wchar_t* property, const std::wstring& value);

// Runs the action list held in `property`: logs it masked, reads it and executes it.
UINT _ExecuteActionScript(MSIHANDLE handle, const wchar_t* description, const wchar_t* property);

// Sets "AdminGroup" and "SSLRANDOM" and stores the action list of every stage.
void prepareStageLists(vmsi& session);
