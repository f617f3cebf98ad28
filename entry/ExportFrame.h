#pragma once
#include <windows.h>
#include <msi.h>

#include <functional>

#include "runtime/vexception.h"

class vmsi;

// The frame around every export: the session registered as log handler, COM for the call,
// the structured-exception translator, a deferred cancellation point, and one catch-all
// that turns any failure into one installer error message and 1603. `failureLocation`
// is the trace entry the frame adds to a failure.
UINT runExport(MSIHANDLE handle, const ThrowLocation& failureLocation, const std::function<UINT(vmsi&)>& body);
