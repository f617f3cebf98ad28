#pragma once
// Which identity a child started now gets.
#include "runtime/Sync.h"

// A new primary token of the identity the calling thread impersonates, when exactly one of
// that identity and the process's own is an elevated administrator; none when the thread
// impersonates nobody or both stand alike, and the child gets the process's identity.
// Failures raise "Unable to open a thread token", "Unable to open a process token" and
// "Unable to duplicate impersonation token" at vexecutil::start.
VHandle impersonatedChildToken();
