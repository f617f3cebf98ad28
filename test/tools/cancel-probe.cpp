// Another module of the process built on the same library, the kind that may cancel the
// module's threads. A real install calls its export StartCanceller as an immediate custom
// action: it turns the cancellation registry's tracking on and starts a thread that waits for
// the file named by the property CANCEL_MARKER, cancels every tracked thread of the process,
// waits for them to end and removes the file.
#include <windows.h>
#include <msi.h>
#include <msiquery.h>
#include <tlhelp32.h>

#include <memory>
#include <string>
#include <vector>

#include "installer/vmsi.h"
#include "runtime/ThreadCancelation.h"

namespace {

constexpr int kPatienceMs = 120000;

std::vector<DWORD> otherThreads() {
  std::vector<DWORD> ids;
  const VHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot.get(), &entry); more; more = Thread32Next(snapshot.get(), &entry))
    if (entry.th32OwnerProcessID == GetCurrentProcessId() && entry.th32ThreadID != GetCurrentThreadId())
      ids.push_back(entry.th32ThreadID);
  return ids;
}

// The threads in a cancellation point when the file appeared; retried until one is.
std::vector<VHandle> cancelTracked() {
  std::vector<VHandle> cancelled;
  for (int waited = 0; cancelled.empty() && waited < kPatienceMs; waited += 50) {
    for (DWORD id : otherThreads())
      if (VHandle thread = ThreadCancelation::cancelThread(id); thread.valid()) cancelled.push_back(std::move(thread));
    if (cancelled.empty()) Sleep(50);
  }
  return cancelled;
}

DWORD WINAPI cancelWhenMarked(void* parameter) {
  const std::unique_ptr<std::wstring> marker(static_cast<std::wstring*>(parameter));
  try {
    for (int waited = 0; GetFileAttributesW(marker->c_str()) == INVALID_FILE_ATTRIBUTES; waited += 50) {
      if (waited > kPatienceMs) return 1;
      Sleep(50);
    }
    for (const VHandle& thread : cancelTracked()) WaitForSingleObject(thread.get(), kPatienceMs);
  } catch (...) {
  }
  DeleteFileW(marker->c_str());
  return 0;
}

}  // namespace

extern "C" UINT __stdcall StartCanceller(MSIHANDLE handle) {
  try {
    // The installer unloads a custom action's module after the call; the thread outlives it.
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&StartCanceller), &self);
    ThreadCancelation::setTracking(true);
    auto marker = std::make_unique<std::wstring>(vmsi(handle, false).GetProperty(L"CANCEL_MARKER"));
    const HANDLE thread = CreateThread(nullptr, 0, cancelWhenMarked, marker.get(), 0, nullptr);
    if (!thread) return ERROR_INSTALL_FAILURE;
    marker.release();
    CloseHandle(thread);
    return ERROR_SUCCESS;
  } catch (...) {
    return ERROR_INSTALL_FAILURE;
  }
}
