#include "runtime/LogManager.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "runtime/EventLog.h"
#include "runtime/ExclusiveTask.h"
#include "runtime/ExecuteContext.h"
#include "runtime/HostProcess.h"
#include "runtime/LogFile.h"
#include "runtime/ModuleUnload.h"
#include "runtime/SehTranslator.h"
#include "runtime/ThreadCancelation.h"
#include "runtime/text/LogText.h"
#include "runtime/vexception.h"

ILogHandler::~ILogHandler() = default;

void ILogHandler::logException(int level, const vexception& e) { log(level, e.fullText()); }

namespace {

// The first manager of the process to find no table sets the defaults; the event log takes
// levels 0..2 only if "Debug" is on at that moment.
unsigned char* sharedSwitches(VExecuteContext& context) {
  PVOID volatile* slot = reinterpret_cast<PVOID volatile*>(&context.logSwitches);
  if (void* table = InterlockedCompareExchangePointer(slot, nullptr, nullptr)) return static_cast<unsigned char*>(table);
  const unsigned char debug = debugSwitchOn();
  const unsigned char defaults[LogSwitch::size] = {0, 0, 1, 1, 1, 1, debug, debug, debug, 1, 1, 1, 0};
  auto* table = static_cast<unsigned char*>(sharedAllocate(LogSwitch::size));
  std::memcpy(table, defaults, LogSwitch::size);
  if (void* first = InterlockedCompareExchangePointer(slot, table, nullptr)) {
    sharedFree(table);
    return static_cast<unsigned char*>(first);
  }
  return table;
}

template <class Sink>
void guarded(Sink&& sink) noexcept {
  try {
    sink();
  } catch (...) {
  }
}

bool knownLevel(int level) { return level >= LogInfo && level <= LogCrash; }

}  // namespace

LogManager& LogManager::instance() {
  // Never destroyed: a line logged while the module unloads still finds its manager.
  alignas(LogManager) static unsigned char storage[sizeof(LogManager)];
  static LogManager* const manager = new (storage) LogManager();
  return *manager;
}

LogManager::LogManager() noexcept : moduleName_(hostExecutableName()), hostPath_(hostExecutablePath().substr(0, MAX_PATH)) {
  try {
    switches_ = sharedSwitches(executeContext());
  } catch (...) {
  }
  ModuleUnload::atUnload(ModuleUnload::DeregisterEventSource, []() noexcept { instance().unload(); });
  // Registered after the module's hold on the context, so it runs before the hold goes.
  ModuleUnload::atUnload(ModuleUnload::ReleaseSharedContext, []() noexcept { instance().switches_ = nullptr; });
}

void LogManager::addHandler(ILogHandler* handler) { handlers_.push_back(handler); }

void LogManager::removeHandler(ILogHandler* handler) {
  handlers_.erase(std::remove(handlers_.begin(), handlers_.end(), handler), handlers_.end());
}

void LogManager::log(int level, const std::wstring& text) noexcept { route(level, text, nullptr); }

void LogManager::logException(int level, const vexception& e) noexcept {
  try {
    route(level, e.fullText(), &e);
  } catch (...) {
  }
}

// Sinks wait for locks; a cancellation inside one would be swallowed here, so none is
// carried out until the line is written.
void LogManager::route(int level, const std::wstring& text, const vexception* exception) noexcept {
  try {
    SehTranslatorScope translator;
    ThreadCancelation::CancelationPoint point(ThreadCancelation::Inherited);
    guarded([&] {
      // Unsigned: a level outside the table is written whatever "Debug" says. The switch is
      // asked only for the levels that it decides.
      if (unsigned(level) > unsigned(LogResult) || debugSwitchOn()) LogFile(L"debug", true).write(fileLevelText(level, text));
    });
    if (switches_ && knownLevel(level)) {
      guarded([&] {
        if (switches_[LogSwitch::eventLog + level]) report(level, text);
      });
      guarded([&] {
        if (switches_[LogSwitch::console + level]) print(text);
      });
    }
    for (ILogHandler* handler : handlers_) {
      guarded([&] {
        if (exception)
          handler->logException(level, *exception);
        else
          handler->log(level, text);
      });
    }
  } catch (...) {
  }
}

HANDLE LogManager::getEventLog() noexcept {
  if (HANDLE source = InterlockedCompareExchangePointer(&eventSource_, nullptr, nullptr)) return source;
  if (unloaded_) return nullptr;
  try {
    ExclusiveTask registration;
    registration.Initialize(eventlog::registrationMutex, logLockTimeout);
    // Unserialised registration could leave half-written keys: this message goes unreported.
    if (!registration.owned()) return nullptr;
    // Another thread of this module may have registered while this one waited.
    if (HANDLE source = InterlockedCompareExchangePointer(&eventSource_, nullptr, nullptr)) return source;
    eventlog::writeSourceKeys(moduleName_);
    HANDLE source = RegisterEventSourceW(nullptr, moduleName_.c_str());
    if (!source) throwOsError(L"RegisterEventSource", GetLastError(), VLOC("LogManager::getEventLog"));
    InterlockedExchangePointer(&eventSource_, source);
    return source;
  } catch (...) {
    return nullptr;
  }
}

void LogManager::forgetEventSource(HANDLE source) noexcept {
  if (source && InterlockedCompareExchangePointer(&eventSource_, nullptr, source) == source)
    DeregisterEventSource(source);
}

void LogManager::report(int level, const std::wstring& text) {
  HANDLE source = getEventLog();
  if (source && !eventlog::report(source, level, text, hostPath_)) forgetEventSource(source);
}

// Consecutive messages are separated by one line feed; the last one has none.
void LogManager::print(const std::wstring& text) {
  const std::string utf8 = cstr(text, CP_UTF8);
  if (switches_[LogSwitch::printed])
    std::printf("\n");
  else
    switches_[LogSwitch::printed] = 1;
  std::printf("%s", utf8.c_str());
  std::fflush(stdout);
}

void LogManager::unload() noexcept {
  unloaded_ = true;
  forgetEventSource(InterlockedCompareExchangePointer(&eventSource_, nullptr, nullptr));
  while (!handlers_.empty()) {
    ILogHandler* handler = handlers_.front();
    removeHandler(handler);
    delete handler;
  }
  std::vector<ILogHandler*>().swap(handlers_);
}
