#include "pipe/AnswerTransfer.h"

#include <exception>

#include "system/Registry.h"

namespace Con {

namespace {

// `begin(at, size)` starts one request for the rest.
template <class Begin>
DWORD transferAll(OverlappedPipe& pipe, DWORD size, const Deadline& deadline, const std::wstring& name,
                  const char* location, const Begin& begin) {
  DWORD done = 0;
  while (done < size && !pipe.finished()) {
    DWORD moved = begin(done, size - done);
    if (pipe.pending()) moved = pipe.complete(nullptr, deadline.remaining(), false);
    done += moved;
    if (moved == 0 && !pipe.finished() && deadline.remaining() == 0)
      throw AnswerTimeout(ERROR_TIMEOUT, L"waiting for the service on " + name,
                          ThrowLocation{std::wstring(), location, __LINE__});
  }
  return done;
}

}  // namespace

DWORD answerTimeLimit(const std::wstring& key) {
  DWORD value = 0;
  try {
    if (registry::lookup(HKEY_LOCAL_MACHINE, key, L"PipeAnswerTimeout", value, registry::view32) == ERROR_SUCCESS &&
        value != 0)
      return value;
  } catch (const vexception&) {
  } catch (const std::exception&) {
  }
  return defaultAnswerTimeLimit;
}

DWORD readAll(OverlappedPipe& pipe, void* buffer, DWORD size, const Deadline& deadline, const std::wstring& name,
              const char* location) {
  char* const bytes = static_cast<char*>(buffer);
  return transferAll(pipe, size, deadline, name, location,
                     [&](DWORD at, DWORD rest) { return pipe.beginRead(bytes + at, rest, false); });
}

DWORD writeAll(OverlappedPipe& pipe, const void* buffer, DWORD size, const Deadline& deadline,
               const std::wstring& name, const char* location) {
  const char* const bytes = static_cast<const char*>(buffer);
  return transferAll(pipe, size, deadline, name, location,
                     [&](DWORD at, DWORD rest) { return pipe.beginWrite(bytes + at, rest, false); });
}

DWORD unreadBytes(const OverlappedPipe& pipe) { return pipe.unreadBytes(); }

}  // namespace Con
