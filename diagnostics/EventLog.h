#pragma once
// The panel's own Windows event log "Tevra", with one event source per host program.
#include <windows.h>

#include <string>

namespace eventlog {

// Machine-wide: registrations of every process take turns.
inline constexpr wchar_t registrationMutex[] = L"Global\\{F485C63C-FF60-4c1a-A4BF-A3958C9F3D32}";

// Makes sure the log's key exists and writes the source's key (its message file lies in
// PRODUCT_ROOT_D "admin\bin64\eventmsg.dll"). Raises on failure.
void writeSourceKeys(const std::wstring& source);

// Reports `text` with the event type of `level` and the host executable's path as the second
// insertion string; false when the system refuses it.
bool report(HANDLE source, int level, const std::wstring& text, const std::wstring& hostPath) noexcept;

// The host program's event source, named after the host executable's file name and registered
// on the first report.
class Source {
 public:
  Source();
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  // A source the system refuses a report is registered again for the next one.
  void report(int level, const std::wstring& text);
  // When the module unloads: the source is let go and never registered again.
  void deregister() noexcept;

 private:
  // Null when the registration fails.
  HANDLE handle() noexcept;
  void forget(HANDLE source) noexcept;

  HANDLE source_ = nullptr;
  bool deregistered_ = false;
  std::wstring name_;
  std::wstring hostPath_;
};

}  // namespace eventlog
