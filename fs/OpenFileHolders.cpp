#include "fs/OpenFileHolders.h"

#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <vector>

#include "fs/VFileName.h"
#include "runtime/Boundary.h"
#include "runtime/LogManager.h"
#include "runtime/NtDll.h"
#include "runtime/RunTimeError.h"
#include "runtime/Strings.h"
#include "runtime/Thread.h"
#include "runtime/ThreadCancelation.h"

namespace RunTime {
namespace {

constexpr ULONG kSystemExtendedHandleInformation = 64;
constexpr ULONG kObjectTypeInformation = 2;
// Milliseconds one path may take before its thread is ended.
constexpr DWORD kResolveTimeout = 2000;

// One entry of the extended handle snapshot: full process ids and handle values (the
// short form cuts process ids to 16 bits on Windows).
struct HandleEntry {
  void* object;
  ULONG_PTR processId;
  ULONG_PTR handle;
  ACCESS_MASK grantedAccess;
  USHORT creatorBackTraceIndex;
  USHORT objectTypeIndex;
  ULONG attributes;
  ULONG reserved;
};

struct HandleSnapshot {
  ULONG_PTR count;
  ULONG_PTR reserved;
  HandleEntry entries[1];
};

// The counted string at the start of an object-type answer.
struct CountedString {
  USHORT length;  // in bytes
  USHORT maximumLength;
  // Points into the buffer given to the query, so the text has to be copied before that buffer is
  // used again.
  const wchar_t* buffer;
};

// Resolves one handle's path on a thread of its own, so that a resolution that hangs can be abandoned.
class GetFinalPathNameByHandleExecutor {
 public:
  static std::wstring getFilePath(HANDLE handle);

 private:
  class Thread : public VThread {
   public:
    // The thread works on its own duplicate, because the caller closes its handle after
    // getFilePath returns, which can be while an abandoned thread is still running.
    explicit Thread(HANDLE handle) : VThread(&Thread::start), handle_(VHandle::duplicate(handle)), shown_(handle) {}
    const std::wstring& path() const { return path_; }

   private:
    static unsigned __stdcall start(void* self);
    void execute();

    VHandle handle_;
    HANDLE shown_;  // the caller's handle value, for messages
    std::wstring path_;
  };

  // Ends a thread that still runs when the executor is left, and keeps the thread's object
  // alive for good when the thread cannot be ended: its stack refers to it.
  class Keeper {
   public:
    explicit Keeper(std::unique_ptr<Thread>& thread) : thread_(thread) {}
    ~Keeper();
    Keeper(const Keeper&) = delete;
    Keeper& operator=(const Keeper&) = delete;

   private:
    std::unique_ptr<Thread>& thread_;
  };
};

unsigned __stdcall GetFinalPathNameByHandleExecutor::Thread::start(void* self) {
  // No exception may leave a thread function. The exit code 1 is all that getFilePath learns of a
  // failure, and it answers with an empty path.
  try {
    static_cast<Thread*>(self)->execute();
    return 0;
  } catch (...) {
    return 1;
  }
}

void GetFinalPathNameByHandleExecutor::Thread::execute() {
  const unsigned shown = USHORT(reinterpret_cast<uintptr_t>(shown_));
  // Objects of type "File" also include pipes and devices, which have no path on a disk.
  if (GetFileType(handle_.get()) != FILE_TYPE_DISK)
    throwError(L"GetFinalPathNameByHandleExecutor::Thread::execute(0x%hx) function expected the specified file is a disk file",
               ERROR_PATH_NOT_FOUND, shown);
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  DWORD length = GetFinalPathNameByHandleW(handle_.get(), buffer.data(), DWORD(buffer.size()), 0);
  // On success the call returns the length without the terminator, but for a short buffer the size
  // needed with it. A path of 300 characters first returns 301, the buffer grows from 261 to 301,
  // and the second call returns 300.
  if (length >= buffer.size()) {
    buffer.resize(length);
    length = GetFinalPathNameByHandleW(handle_.get(), buffer.data(), DWORD(buffer.size()), 0);
  }
  // A length that still does not fit means the path grew between the two calls.
  if (length == 0 || length >= buffer.size())
    throwError(L"GetFinalPathNameByHandle(0x%hx) failed", GetLastError(), shown);
  path_.assign(buffer.data(), length);
}

GetFinalPathNameByHandleExecutor::Keeper::~Keeper() {
  // A wait of zero only asks whether the thread has already ended.
  if (!thread_ || WaitForSingleObject(thread_->handle(), 0) == WAIT_OBJECT_0) return;
  if (!TerminateThread(thread_->handle(), 1) || WaitForSingleObject(thread_->handle(), 1000) != WAIT_OBJECT_0)
    thread_.release();
}

std::wstring GetFinalPathNameByHandleExecutor::getFilePath(HANDLE handle) {
  std::unique_ptr<Thread> thread(new Thread(handle));
  thread->begin();
  // Declared after the thread pointer, so it is destroyed first, while the thread object still
  // exists. This also covers an exception thrown by the wait below.
  const Keeper keeper(thread);
  if (waitForSingleObject(thread->handle(), kResolveTimeout) == WAIT_TIMEOUT) {
    LogManager::instance().log(
        LogWarning,
        L"GetFinalPathNameByHandleExecutor::getFilePath(0x%hx) Terminate handle path resolving thread: timeout reached",
        unsigned(USHORT(reinterpret_cast<uintptr_t>(handle))));
    thread->terminate(1);
    return std::wstring();
  }
  if (thread->exitCode() != 0) return std::wstring();
  // GetFinalPathNameByHandleW answers with the "\\?\" prefix, which is removed before the path is
  // compared or logged.
  return VFileName::stripExtendedPrefix(thread->path());
}

std::wstring joined(const std::set<std::wstring>& paths, const wchar_t* separator) {
  std::wstring text;
  for (const std::wstring& path : paths) text += (text.empty() ? L"" : separator) + path;
  return text;
}

// The snapshot, or none when it fails or would outgrow the cap.
std::unique_ptr<BYTE[]> takeSnapshot(size_t cap) {
  for (size_t size = 65536;; size *= 2) {
    if (size > cap) {
      LogManager::instance().log(LogWarning, L"The handle snapshot needs more than %u bytes: no holder is searched",
                                 unsigned(cap));
      return nullptr;
    }
    std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[size]);
    if (!buffer) throwError(L"Unable to allocate (%d) bytes", 0, int(size));
    const ntdll::Status status =
        ntdll::querySystemInformation(kSystemExtendedHandleInformation, buffer.get(), ULONG(size), nullptr);
    if (ntdll::succeeded(status)) return buffer;
    if (status != ntdll::kInfoLengthMismatch) {
      const std::wstring what = L"NtQuerySystemInformation() failed";
      LogManager::instance().log(LogError, osErrorText(ntdll::statusToDosError(status), &what));
      return nullptr;
    }
  }
}

// A time budget for one search; once spent, the search reports what it found so far.
class SearchBudget {
 public:
  explicit SearchBudget(DWORD milliseconds) : start_(GetTickCount64()), milliseconds_(milliseconds) {}
  bool spent() {
    if (!spent_ && GetTickCount64() - start_ >= milliseconds_) {
      spent_ = true;
      LogManager::instance().log(LogWarning, L"The search for processes holding files stopped after %u ms",
                                 unsigned(milliseconds_));
    }
    return spent_;
  }

 private:
  ULONGLONG start_;
  ULONGLONG milliseconds_;
  bool spent_ = false;
};

bool matchesAny(const std::set<std::wstring>& paths, const std::wstring& path) {
  for (const std::wstring& candidate : paths) {
    const int relation = VFileName::compare(candidate, path);
    if (relation == 0 || relation == 2) return true;
  }
  return false;
}

struct ProcessVisit {
  const std::set<std::wstring>& paths;
  std::set<std::wstring>& result;
  DWORD id;
  // Borrowed from visitProcess, which keeps the process open while its handles are inspected.
  HANDLE process;
  std::wstring description;
  // One buffer serves all handles of the walk; each type query overwrites it.
  std::vector<BYTE>& typeBuffer;

  void inspect(ULONG_PTR value) {
    HANDLE copy = nullptr;
    if (!DuplicateHandle(process, reinterpret_cast<HANDLE>(uintptr_t(value)), GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
      const std::wstring what = formatString(L"DuplicateHandle(0x%hx) failed. Process(%d) '%s'", value, int(id), description);
      LogManager::instance().log(LogWarning, osErrorText(GetLastError(), &what));
      return;
    }
    const VHandle duplicate(copy);
    const ntdll::Status status =
        ntdll::queryObject(duplicate.get(), kObjectTypeInformation, typeBuffer.data(), ULONG(typeBuffer.size()), nullptr);
    if (!ntdll::succeeded(status)) {
      const std::wstring what = formatString(L"NtQueryObject(0x%hx) failed. Process(%d) '%s'", value, int(id), description);
      LogManager::instance().log(LogWarning, osErrorText(ntdll::statusToDosError(status), &what));
      return;
    }
    const CountedString& type = *reinterpret_cast<const CountedString*>(typeBuffer.data());
    const std::wstring typeName = type.buffer ? std::wstring(type.buffer, type.length / sizeof(wchar_t)) : std::wstring();
    if (typeName != L"File" && typeName != L"Directory") return;
    const std::wstring path = GetFilePathByHandle(duplicate.get());
    if (path.empty()) {
      LogManager::instance().log(LogWarning, L"Unable to resolve process(%d) '%s' handle 0x%hx path.", int(id), description,
                                 value);
    } else if (matchesAny(paths, path)) {
      result.insert(formatString(L"PID(%d) '%s'", int(id), description));
      LogManager::instance().log(LogInfo, L"Handle 0x%hx opened by process(%d) '%s'. Handle path: '%s'", value, int(id),
                                 description, path);
    }
  }
};

// Each step under the translator and a deferred cancellation point; a failure is logged and the walk goes on.
template <class Context, class Body>
void guarded(int line, const Context& context, Body&& body) {
  logAndSwallow(LogError, "RunTime::getProccessesByOpenedFiles", line, context, [&] {
    ThreadCancelation::CancelationPoint point(ThreadCancelation::Deferred);
    body();
    point.leave();
  });
}

void visitProcess(DWORD id, const std::vector<ULONG_PTR>& handles, const std::set<std::wstring>& paths,
                  const std::wstring& pathList, std::vector<BYTE>& typeBuffer, std::set<std::wstring>& result,
                  SearchBudget& budget) {
  const VHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_DUP_HANDLE, FALSE, id));
  if (!process.valid()) {
    const std::wstring what = formatString(L"OpenProcess(%d) failed", int(id));
    LogManager::instance().log(LogWarning, osErrorText(GetLastError(), &what));
    return;
  }
  // The program's full path, never its command line: that may carry another program's password.
  ProcessVisit visit{paths, result, id, process.get(), processImageName(process.get()), typeBuffer};
  LogManager::instance().log(LogInfo, L"Check process(%d) '%s' handles...", int(id), visit.description);
  for (const ULONG_PTR value : handles) {
    if (budget.spent()) return;
    guarded(__LINE__,
            [&] {
              return formatString(L"getProccessesByOpenedFile(%s). Process(%d): '%s'. Handle: 0x%hx", pathList, int(id),
                                  visit.description, value);
            },
            [&] { visit.inspect(value); });
  }
}

}  // namespace

std::map<DWORD, std::vector<ULONG_PTR>> handlesByProcess(const BYTE* snapshot, DWORD self) {
  const HandleSnapshot& handles = *reinterpret_cast<const HandleSnapshot*>(snapshot);
  std::map<DWORD, std::vector<ULONG_PTR>> grouped;
  for (ULONG_PTR n = 0; n < handles.count; ++n) {
    const HandleEntry& entry = handles.entries[n];
    if (entry.processId != self) grouped[DWORD(entry.processId)].push_back(entry.handle);
  }
  return grouped;
}

std::set<std::wstring> getProccessesByOpenedFiles(const std::set<std::wstring>& paths, const HolderSearchLimits& limits) {
  std::set<std::wstring> result;
  SearchBudget budget(limits.milliseconds);
  const std::unique_ptr<BYTE[]> snapshot = takeSnapshot(limits.snapshotBytes);
  if (!snapshot) return result;
  const std::wstring pathList = joined(paths, L", ");
  std::vector<BYTE> typeBuffer(4096);
  for (const auto& process : handlesByProcess(snapshot.get(), GetCurrentProcessId())) {
    if (budget.spent()) break;
    guarded(__LINE__, [&] { return formatString(L"getProccessesByOpenedFile(%s). PID %d", pathList, int(process.first)); },
            [&] { visitProcess(process.first, process.second, paths, pathList, typeBuffer, result, budget); });
  }
  return result;
}

std::set<std::wstring> getProccessesByOpenedFiles(const std::set<std::wstring>& paths) {
  return getProccessesByOpenedFiles(paths, HolderSearchLimits());
}

std::set<std::wstring> getProccessesByOpenedFile(const std::wstring& path) { return getProccessesByOpenedFiles({path}); }

std::wstring GetFilePathByHandle(HANDLE handle) {
  std::wstring path;
  logAndSwallow(LogWarning, "RunTime::GetFilePathByHandle", __LINE__, L"GetFilePathByHandle", [&] {
    path = GetFinalPathNameByHandleExecutor::getFilePath(handle);
    // Thrown only to be logged by the surrounding logAndSwallow; the caller sees an empty path.
    if (path.empty()) throwError(L"GetFilePathByHandle() function cannot resolve file name.", ERROR_PATH_NOT_FOUND);
  });
  return path;
}

std::wstring processImageName(HANDLE process) {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    // Goes in as the capacity and comes back as the length without the terminator, so it is set
    // again on each pass. The buffer grows from 260 to 520 characters and so on.
    DWORD size = DWORD(buffer.size());
    if (QueryFullProcessImageNameW(process, 0, buffer.data(), &size)) return std::wstring(buffer.data(), size);
    const DWORD error = GetLastError();
    if (error != ERROR_INSUFFICIENT_BUFFER) throwError(L"Unable to query full process image name.", error);
    buffer.resize(buffer.size() + MAX_PATH);
  }
}

}  // namespace RunTime

std::wstring processesHolding(const std::set<std::wstring>& paths) {
  return RunTime::joined(RunTime::getProccessesByOpenedFiles(paths), L"\n");
}

void raiseIfHeld(DWORD error, const std::set<std::wstring>& paths,
                 const std::function<std::wstring(const std::wstring& holders)>& text, ThrowLocation location) {
  // Returns quietly for another error, and also below when no holder is found, so the caller still
  // has to handle the original error afterwards. The costly walk over all handles runs only for a
  // sharing violation.
  if (error != ERROR_SHARING_VIOLATION) return;
  const std::wstring holders = processesHolding(paths);
  if (!holders.empty()) throwOsError(text(holders), error, std::move(location));
}
