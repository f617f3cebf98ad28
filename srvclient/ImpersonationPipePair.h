#pragma once
// The overlapped pipe pair that carries a child's standard output or error back from a
// process the impersonation service starts: an inbound server end for this process to read
// and a client end for the child to write.
#include <windows.h>

#include <atomic>
#include <string>

#include "runtime/RunTimeError.h"
#include "runtime/Sync.h"

namespace RunTime {

struct PipePairEnds {
  VHandle read;   // overlapped server end, connected
  VHandle write;  // client end, opened for writing
};

// "\\.\pipe\TevraWin32.Pipes." with the thread id, the low word of the system time, a
// pseudo-random number seeded with the sum of the time's two words and `counter`, each in
// upper-case hexadecimal, without separators.
std::wstring pipePairName(DWORD threadId, const FILETIME& time, DWORD counter);

// Creates a server end under a fresh name; a failure is tried again under a new name only
// while another pair of the process took a counter value since this attempt took its own.
// `create(name)` makes the server end (none, with the error in GetLastError(), on failure)
// and `counter` numbers the attempts.
template <class Create>
VHandle createPipePairServer(std::atomic<DWORD>& counter, std::wstring& name, const Create& create);

// Connects the server end of a pair, waiting on `block` up to 5 s for its client; a client
// that came first counts. A connection still pending when the wait ends is cancelled.
// Raises "Unable to connect pipe (%s)" and "Unable to wait while pipe connected (%s)".
void connectPipePairServer(HANDLE server, OVERLAPPED& block, const std::wstring& name);

// A connected pair; the server end's connection waits on `block` (its event must be a
// manual-reset one). Raises "Unable to create pipe", "Unable to open pipe (%s)" and the
// "Unable to wait while pipe connected (%s)" and "Unable to connect pipe (%s)" failures.
PipePairEnds createOverlappedPipePair(OVERLAPPED& block);

template <class Create>
VHandle createPipePairServer(std::atomic<DWORD>& counter, std::wstring& name, const Create& create) {
  for (;;) {
    const DWORD taken = counter.fetch_add(1) + 1;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    name = pipePairName(GetCurrentThreadId(), now, taken);
    VHandle server = create(name);
    if (server.valid()) return server;
    const DWORD error = GetLastError();
    if (counter.load() == taken) throwError(L"Unable to create pipe", error);
  }
}

}  // namespace RunTime
