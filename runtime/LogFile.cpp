/*
 * Appends single lines to a log file that changes with the date. The constructor settles whether
 * the log is on and prepares the directory and the mutex; write then takes the mutex, opens the
 * file, moves to its end and writes the line in one call.
 */
#include "runtime/LogFile.h"

#include <windows.h>

#include "fs/VFile.h"
#include "fs/VFileName.h"
#include "runtime/DateTime.h"
#include "runtime/HostProcess.h"
#include "runtime/Sync.h"
#include "runtime/text/LogText.h"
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

}  // namespace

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
  const VDateTime day = VDateTime::now();
  const VDateTime stamp = VDateTime::now();
  // Declared after the hold, so it is destroyed first, while the mutex is still held.
  VFile file;
  file.open(VFileName::addBackslash(directory_) + logFileName(name_, day.dateString()), GENERIC_READ | GENERIC_WRITE,
            FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  LONG high = 0;
  // The seek also sets the position for appending. Both halves must be 0 for an empty file: at
  // exactly 4 GiB the low half is 0 but high is 1.
  const bool fresh = file.seek(0, &high, FILE_END) == 0 && high == 0;
  // The mark goes out with the first line, in one write: it never stands without its line.
  std::wstring bytes = fresh ? std::wstring(1, wchar_t(0xFEFF)) : std::wstring();
  bytes += logFileLine(stamp.toString(L"/"), int32_t(GetCurrentProcessId()), int32_t(GetCurrentThreadId()), text);
  file.write(bytes.data(), DWORD(bytes.size() * sizeof(wchar_t)), true);
}
