/*
 * Sends messages to the Windows event log under a source named after the host program. A report
 * asks for the source's handle, and the first one to find none writes the registry keys and
 * registers under a machine-wide mutex. The handle is shared between threads through interlocked
 * operations alone. A refused report drops it, so that message is lost and the next one registers
 * anew.
 */
#include "diagnostics/EventLog.h"

#include "diagnostics/LogFile.h"
#include "fs/VFileName.h"
#include "runtime/ExclusiveTask.h"
#include "runtime/HostProcess.h"
#include "runtime/vexception.h"
#include "system/Configuration.h"
#include "system/Registry.h"

namespace eventlog {
namespace {

const wchar_t logKey[] = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Tevra";
const wchar_t sourcesKey[] = L"System\\CurrentControlSet\\Services\\EventLog\\Tevra\\";

// Any vexception while opening counts as "no", whatever its cause, and sends the caller on to
// create the key.
bool logKeyOpens() {
  try {
    registry::key opened(HKEY_LOCAL_MACHINE, logKey, KEY_READ, true);
    return true;
  } catch (const vexception&) {
    return false;
  }
}

WORD eventType(int level) {
  switch (level) {
    case 0:
      return EVENTLOG_INFORMATION_TYPE;
    case 1:
      return EVENTLOG_WARNING_TYPE;
    case 2:
      return EVENTLOG_SUCCESS;
    // Every other level, negative ones included, is reported as an error.
    default:
      return EVENTLOG_ERROR_TYPE;
  }
}

}  // namespace

void writeSourceKeys(const std::wstring& source) {
  if (!logKeyOpens()) {
    registry::key created(HKEY_LOCAL_MACHINE, logKey, KEY_ALL_ACCESS, false);
    // 0x800000 bytes are 8 MiB; a log key that already opens keeps the size it has.
    created.set(L"MaxSize", DWORD(0x800000));
    created.set(L"Retention", DWORD(0));
  }
  // Without an installation root there is no message file: no key is left half written.
  const std::wstring messageFile = VFileName::combine(configuration::productRoot(), L"admin\\bin64\\eventmsg.dll");
  registry::key sourceKey(HKEY_LOCAL_MACHINE, sourcesKey + source, KEY_SET_VALUE, false);
  // 7 = 1 + 2 + 4: error, warning and information events.
  sourceKey.set(L"TypesSupported", DWORD(7));
  sourceKey.set(L"EventMessageFile", messageFile);
}

bool report(HANDLE source, int level, const std::wstring& text, const std::wstring& hostPath) noexcept {
  const wchar_t* strings[] = {text.c_str(), hostPath.c_str()};
  return ReportEventW(source, eventType(level), 0, 1, nullptr, 2, 0, strings, nullptr) != FALSE;
}

Source::Source() : name_(hostExecutableName()), hostPath_(hostExecutablePath().substr(0, MAX_PATH)) {}

void Source::report(int level, const std::wstring& text) {
  HANDLE source = handle();
  if (source && !eventlog::report(source, level, text, hostPath_)) forget(source);
}

void Source::deregister() noexcept {
  // Raised before the handle goes, so that a later call finding no handle returns null instead of
  // registering again.
  deregistered_ = true;
  forget(InterlockedCompareExchangePointer(&source_, nullptr, nullptr));
}

HANDLE Source::handle() noexcept {
  // Swapping null for null changes nothing: it is an atomic read.
  if (HANDLE source = InterlockedCompareExchangePointer(&source_, nullptr, nullptr)) return source;
  if (deregistered_) return nullptr;
  try {
    ExclusiveTask registration;
    registration.Initialize(registrationMutex, logLockTimeout);
    // Unserialised registration could leave half-written keys: this message goes unreported.
    if (!registration.owned()) return nullptr;
    // Another thread of this module may have registered while this one waited.
    if (HANDLE source = InterlockedCompareExchangePointer(&source_, nullptr, nullptr)) return source;
    writeSourceKeys(name_);
    HANDLE source = RegisterEventSourceW(nullptr, name_.c_str());
    if (!source) throwOsError(L"RegisterEventSource", GetLastError(), VLOC("eventlog::Source::handle"));
    InterlockedExchangePointer(&source_, source);
    return source;
  } catch (...) {
    return nullptr;
  }
}

void Source::forget(HANDLE source) noexcept {
  // Only the thread whose exchange takes the handle out closes it; a second one that failed on the
  // same handle finds null and leaves it.
  if (source && InterlockedCompareExchangePointer(&source_, nullptr, source) == source) DeregisterEventSource(source);
}

}  // namespace eventlog
