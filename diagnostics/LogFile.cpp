#include "diagnostics/LogFile.h"

#include <windows.h>

#include <atomic>
#include <map>
#include <utility>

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

// What the lines of one log name read from the configuration, and the log's mutex.
struct LogSettings {
  bool read = false;
  uint64_t readAt = 0;      // the configuration's change count at the read
  bool configured = false;  // "log_" + name + "_enabled" is present
  DWORD enabled = 0;
  std::wstring directory;
  VMutex* mutex = nullptr;  // kept for the module's lifetime

  bool on(bool byDefault) const { return configured ? enabled != 0 : byDefault; }
};

class LogSettingsCache {
 public:
  // A copy of the settings of `name` with the caller's default, read again unless they were
  // read at change count `changes`; a read that raises leaves them to be read again by the
  // next line. The folder is read only for a log that is on.
  LogSettings settings(const std::wstring& name, bool byDefault, uint64_t changes) {
    CriticalSectionLock hold(lock_);
    LogSettings& entry = byName_[{name, byDefault}];
    if (entry.read && entry.readAt == changes) return entry;
    entry.read = false;
    entry.configured = configuration::lookup(L"log_" + name + L"_enabled", entry.enabled) == ERROR_SUCCESS;
    if (entry.on(byDefault)) entry.directory = VFileName::combine(configuration::productRoot(), L"admin\\logs");
    if (!entry.mutex) entry.mutex = new VMutex(false, (L"tevralog_" + name + L"_mutex").c_str());
    entry.read = true;
    entry.readAt = changes;
    return entry;
  }

 private:
  CriticalSection lock_;
  std::map<std::pair<std::wstring, bool>, LogSettings> byName_;
};

// Never destroyed: lines are logged while the module unloads.
LogSettingsCache& settingsCache() {
  static LogSettingsCache* const cache = new LogSettingsCache();
  return *cache;
}

// Owns the lock of the log's mutex for its scope, when it could be taken in time; the wait
// also notices a change of the configuration.
class MutexHold {
 public:
  MutexHold(VMutex& mutex, DWORD timeout) : mutex_(mutex), held_(take(mutex, timeout)) {}
  ~MutexHold() {
    try {
      if (held_) mutex_.unlock();
    } catch (...) {
    }
  }
  bool held() const { return held_; }
  MutexHold(const MutexHold&) = delete;
  MutexHold& operator=(const MutexHold&) = delete;

 private:
  static bool take(VMutex& mutex, DWORD timeout) {
    const DWORD result = configuration::waitNoticingChanges(mutex.handle(), timeout);
    if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) return true;
    if (result == WAIT_TIMEOUT) return false;
    throwOsError(L"Lock object", GetLastError(), VLOC("LogFile::write"));
  }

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
    : name_(name.empty() ? hostExecutableName() : name), enabled_(enabled) {}

LogFile::~LogFile() = default;

// The settings come from the last change noticed, and the mutex's wait notices any newer
// one: a line costs no look at the configuration of its own. A log that seems off is looked
// at again before the line goes.
void LogFile::write(const std::wstring& text) {
  LogSettingsCache& cache = settingsCache();
  LogSettings settings = cache.settings(name_, enabled_, configuration::noticedChangeCount());
  if (!settings.on(enabled_)) settings = cache.settings(name_, enabled_, configuration::changeCount());
  if (!settings.on(enabled_)) return;
  const MutexHold hold(*settings.mutex, logLockTimeout);
  if (!hold.held()) return;
  settings = cache.settings(name_, enabled_, configuration::noticedChangeCount());
  if (!settings.on(enabled_)) return;
  // One reading names the file and stamps the line: a line of 00:00:00.000 opens the new day.
  const VDateTime now = readClock();
  appendLine(VFileName::addBackslash(settings.directory) + logFileName(name_, now.dateString()),
             logFileLine(now.toString(L"/"), int32_t(GetCurrentProcessId()), int32_t(GetCurrentThreadId()), text));
}
