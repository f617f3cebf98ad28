#include "runtime/LogManager.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "runtime/ExecuteContext.h"
#include "runtime/ModuleUnload.h"
#include "runtime/SehTranslator.h"
#include "runtime/ThreadCancelation.h"
#include "runtime/vexception.h"

ILogHandler::~ILogHandler() = default;

void ILogHandler::logException(int level, const vexception& e) { log(level, e.fullText()); }

namespace {

// The first manager of the process to find no table sets the defaults; the event log takes
// levels 0..2 only if "Debug" is on at that moment (off while no sinks are attached).
unsigned char* sharedSwitches(VExecuteContext& context, ILogSinks* sinks) {
  PVOID volatile* slot = reinterpret_cast<PVOID volatile*>(&context.logSwitches);
  if (void* table = InterlockedCompareExchangePointer(slot, nullptr, nullptr)) return static_cast<unsigned char*>(table);
  const unsigned char debug = sinks && sinks->debugOn();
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

LogManager::LogManager() noexcept {
  try {
    switches_ = sharedSwitches(executeContext(), sinks_.load());
  } catch (...) {
  }
  ModuleUnload::atUnload(ModuleUnload::ReleaseLogHandlers, []() noexcept { instance().releaseHandlers(); });
  // Registered after the module's hold on the context, so it runs before the hold goes.
  ModuleUnload::atUnload(ModuleUnload::ReleaseSharedContext, []() noexcept { instance().switches_ = nullptr; });
}

// Constant-initialised: attached before any code of the module could log.
std::atomic<ILogSinks*> LogManager::sinks_{nullptr};

ILogSinks* LogManager::attachSinks(ILogSinks& sinks) noexcept { return sinks_.exchange(&sinks); }

void LogManager::detachSinks() noexcept { sinks_.store(nullptr); }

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
    if (ILogSinks* sinks = sinks_.load()) routeToSinks(*sinks, level, text);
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

void LogManager::routeToSinks(ILogSinks& sinks, int level, const std::wstring& text) noexcept {
  guarded([&] { sinks.writeDebugFile(level, text); });
  if (!switches_ || !knownLevel(level)) return;
  guarded([&] {
    if (switches_[LogSwitch::eventLog + level]) sinks.report(level, text);
  });
  guarded([&] {
    if (switches_[LogSwitch::console + level]) sinks.print(text, switches_[LogSwitch::printed]);
  });
}

void LogManager::releaseHandlers() noexcept {
  while (!handlers_.empty()) {
    ILogHandler* handler = handlers_.front();
    removeHandler(handler);
    delete handler;
  }
  std::vector<ILogHandler*>().swap(handlers_);
}
