#pragma once
// The attempts of a client connection, apart from the classes so that tests can count them.
#include <windows.h>

#include <string>

#include "pipe/ClientOpening.h"
#include "runtime/Sync.h"

namespace Con {

// One attempt, as openClient.
using OpenAttempt = HANDLE (*)(const std::wstring& name, DWORD access, bool overlapped);

// Up to `tryCount` attempts, each a deferred cancellation point; while the pipe is busy,
// waits up to 1000 ms for a free instance (or sleeps 50 ms when that wait fails) before the
// next. A failure other than busy raises at once; busy every time raises with code 231
// (overlapped) or as a plain vexception. Both with "Unable to connect to pipe " + name at
// `location`. The count is used as given.
VHandle connectClient(const std::wstring& name, DWORD access, bool overlapped, DWORD tryCount,
                      const char* location, OpenAttempt open = openClient);

}  // namespace Con
