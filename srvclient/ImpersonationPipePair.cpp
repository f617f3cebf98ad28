#include "srvclient/ImpersonationPipePair.h"

#include "pipe/ClientOpening.h"
#include "runtime/NtDll.h"
#include "runtime/Strings.h"

namespace RunTime {

namespace {

std::atomic<DWORD> pairCounter{0};
constexpr DWORD connectTimeLimit = 5000;

ULONG pseudoRandom(ULONG seed) {
  ULONG number = 0;
  if (!ntdll::random(seed, number)) throwError(L"Unable to create pipe", ERROR_PROC_NOT_FOUND);
  return number;
}

VHandle createServerEnd(const std::wstring& name) {
  // The limit of one instance makes a second creation under the same name fail instead of joining
  // the first pipe.
  return VHandle(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED,
                                  PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 0, 0, 0, nullptr));
}

}  // namespace

std::wstring pipePairName(DWORD threadId, const FILETIME& time, DWORD counter) {
  // The sum may wrap round; as a seed it needs no exact value.
  const ULONG random = pseudoRandom(time.dwLowDateTime + time.dwHighDateTime);
  // Thread 0x1A, low word 0x2B, random number 0x3C and counter 1 end the name in "1A2B3C1".
  return formatString(L"\\\\.\\pipe\\TevraWin32.Pipes.%X%X%X%X", unsigned(threadId), unsigned(time.dwLowDateTime),
                      unsigned(random), unsigned(counter));
}

// The library's raw wait, so that a failed wait is reported as this step's failure.
void connectPipePairServer(HANDLE server, OVERLAPPED& block, const std::wstring& name) {
  if (ConnectNamedPipe(server, &block)) return;
  const DWORD error = GetLastError();
  if (error == ERROR_PIPE_CONNECTED) return;
  if (error != ERROR_IO_PENDING) throwError(L"Unable to connect pipe (%s)", error, name);
  const DWORD result = waitForMultipleObjects(1, &block.hEvent, false, connectTimeLimit);
  if (result == WAIT_OBJECT_0) return;
  const DWORD waitError = GetLastError();
  CancelIoEx(server, &block);
  DWORD ignored = 0;
  GetOverlappedResult(server, &block, &ignored, TRUE);
  if (result == WAIT_TIMEOUT) throwError(L"Unable to wait while pipe connected (%s)", ERROR_TIMEOUT, name);
  if (result == WAIT_FAILED) throwError(L"Unable to wait while pipe connected (%s)", waitError, name);
  throwError(L"Unable to wait while pipe connected (%s): Unknown state %X", 0, name, unsigned(result));
}

PipePairEnds createOverlappedPipePair(OVERLAPPED& block) {
  PipePairEnds ends;
  std::wstring name;
  ends.read = createPipePairServer(pairCounter, name, createServerEnd);
  ends.write.reset(Con::openClient(name, GENERIC_WRITE, false));
  if (!ends.write.valid()) throwError(L"Unable to open pipe (%s)", GetLastError(), name);
  connectPipePairServer(ends.read.get(), block, name);
  return ends;
}

}  // namespace RunTime
