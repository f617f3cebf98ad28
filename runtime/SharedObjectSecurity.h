#pragma once
// The security of the named mutexes and events that processes of other users open too.
#include <windows.h>

// Everyone with GENERIC_ALL, inherited by sub-containers and objects; no owner or group.
// Built once, on first use; handles are not inherited.
SECURITY_ATTRIBUTES everyoneGenericAll();
