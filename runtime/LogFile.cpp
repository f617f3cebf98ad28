#include "runtime/LogFile.h"

#include <windows.h>

#include <atomic>

#include "fs/VFile.h"
#include "fs/RunTimePath.h"
#include "fs/VFileName.h"
#include "runtime/DateTime.h"
#include "runtime/HostProcess.h"
#include "runtime/Sync.h"
#include "runtime/text/LogText.h"
#include "runtime/vexception.h"
#include "system/Configuration.h"

namespace {

// Owns the lock of a mutex for its scope, when it could be taken in time.
class MutexHold {
 public:
  MutexHold(VMutex& mutex, DWORD timeout) : mutex_(mutex), held_(mutex_.lock(timeout)) {}
  ~MutexHold() {
    try {
      // An exception leaving a destructor would end the process, so a failing unlock is swallowed.
      if (held_) mutex_.unlock();
    } catch (...) {
    }
  }
  bool held() const { return held_; }
  MutexHold(const MutexHold&) = delete;
  MutexHold& operator=(const MutexHold&) = delete;

 private:
  // Declared before held_, whose initialiser locks through it.
  VMutex& mutex_;
  bool held_;
};

std::atomic<LogClock> installedClock{nullptr};

VDateTime readClock() {
  const LogClock clock = installedClock.load();
  return clock ? clock() : VDateTime::now();
}

const DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE;

// A missing day's file is made under a name of its own with the mark and the first line,
// then moved to its name, which fails if another writer was first: nobody ever finds the
// file without its mark. True when this writer placed it, with the line.
bool placeNewFile(const std::wstring& path, const std::wstring& line) {
  const size_t slash = path.rfind(L'\\') + 1;
  const std::wstring made = path.substr(0, slash) + L"~" + RunTime::newGuidString(false) + L".tmp";
  const std::wstring bytes = wchar_t(0xFEFF) + line;
  {
    VFile file;
    file.open(made, GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
    file.write(bytes.data(), DWORD(bytes.size() * sizeof(wchar_t)), true);
  }
  if (MoveFileExW(made.c_str(), path.c_str(), 0)) return true;
  const DWORD error = GetLastError();
  DeleteFileW(made.c_str());
  if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS)
    throwOsError(L"Move file '" + made + L"' to '" + path + L"'", error, VLOC("LogFile::write"));
  return false;
}

// Opened for appending only: every write lands at the end, also when a writer that this
// mutex does not serialise has just written there.
void appendLine(const std::wstring& path, const std::wstring& line) {
  VFile file;
  try {
    file.open(path, FILE_APPEND_DATA, kShareAll, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  } catch (const vosexception& e) {
    if (e.errorCode() != ERROR_FILE_NOT_FOUND) throw;
    if (placeNewFile(path, line)) return;
    file.open(path, FILE_APPEND_DATA, kShareAll, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  }
  file.write(line.data(), DWORD(line.size() * sizeof(wchar_t)), true);
}

}  // namespace

LogClock setLogClock(LogClock clock) { return installedClock.exchange(clock); }

LogFile::LogFile(const std::wstring& name, bool enabled)
    : name_(name.empty() ? hostExecutableName() : name), enabled_(enabled) {
  // Starts as the caller's default, which stands when the lookup stores no value.
  DWORD configured = enabled_;
  configuration::lookup(L"log_" + name_ + L"_enabled", configured);
  enabled_ = configured != 0;
  // A disabled log has neither directory nor mutex; write returns before it would use them.
  if (!enabled_) return;
  directory_ = VFileName::combine(configuration::productRoot(), L"admin\\logs");
  mutex_ = std::make_unique<VMutex>(false, (L"tevralog_" + name_ + L"_mutex").c_str());
}

// Defined here because the header only declares VMutex, and unique_ptr needs the complete type to
// delete it.
LogFile::~LogFile() = default;

void LogFile::write(const std::wstring& text) {
  if (!enabled_) return;
  const MutexHold hold(*mutex_, logLockTimeout);
  if (!hold.held()) return;
  // One reading names the file and stamps the line: a line of 00:00:00.000 opens the new day.
  const VDateTime now = readClock();
  appendLine(VFileName::addBackslash(directory_) + logFileName(name_, now.dateString()),
             logFileLine(now.toString(L"/"), int32_t(GetCurrentProcessId()), int32_t(GetCurrentThreadId()), text));
}
