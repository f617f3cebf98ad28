#pragma once
#include <windows.h>
#include <msi.h>

class vmsi;

// Runs the action list held in `property`: logs it masked, reads it and executes it.
UINT _ExecuteActionScript(MSIHANDLE handle, const wchar_t* description, const wchar_t* property);

// Sets "AdminGroup" and "SSLRANDOM" and stores the action list of every stage.
void prepareStageLists(vmsi& session);
