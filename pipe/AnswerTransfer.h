#pragma once
// Transfers of a request and its answer with a service, whatever the message boundaries and
// within a time limit: a service that takes a value in two messages, or two values in one,
// is understood, and one that never answers fails the call instead of holding it for ever.
#include <windows.h>

#include <string>

#include "pipe/Pipe.h"
#include "runtime/Sync.h"
#include "runtime/vexception.h"

namespace Con {

// The time limit of each answer when the configuration sets none: long enough for a
// service that starts a process before it answers, on a busy machine.
constexpr DWORD defaultAnswerTimeLimit = 60000;

// "PipeAnswerTimeout" (milliseconds, DWORD) of `key` under HKEY_LOCAL_MACHINE, 32-bit view,
// when it is set and not 0; else the default. An unreadable value is no value.
DWORD answerTimeLimit(const std::wstring& key);

// The time limit passed before the service had answered.
class AnswerTimeout : public vosexception {
 public:
  using vosexception::vosexception;
};

// Moves `size` bytes over as many messages as it takes: fewer only when the peer has gone
// (the pipe is then finished). When `deadline` passes first the request is cancelled and
// AnswerTimeout raised, with code 1460 and the pipe's `name`, at `location`.
DWORD readAll(OverlappedPipe& pipe, void* buffer, DWORD size, const Deadline& deadline, const std::wstring& name,
              const char* location);
DWORD writeAll(OverlappedPipe& pipe, const void* buffer, DWORD size, const Deadline& deadline,
               const std::wstring& name, const char* location);

// Bytes the peer has sent that no read has taken yet (the rest of a message included); 0
// also when the pipe has broken. After a whole answer there must be none: a reader that
// took the rest for the next answer would be out of step with the service.
DWORD unreadBytes(const OverlappedPipe& pipe);

}  // namespace Con
