#include "runtime/LogManager.h"

#include <algorithm>

#include "runtime/ThreadCancelation.h"
#include "runtime/vexception.h"

ILogHandler::~ILogHandler() = default;

void ILogHandler::logException(int level, const vexception& e) { log(level, e.fullText()); }

LogManager& LogManager::instance() {
  static LogManager manager;
  return manager;
}

void LogManager::addHandler(ILogHandler* handler) { handlers_.push_back(handler); }

void LogManager::removeHandler(ILogHandler* handler) {
  handlers_.erase(std::remove(handlers_.begin(), handlers_.end(), handler), handlers_.end());
}

namespace {

// Sinks wait for locks; a cancellation inside one would be swallowed here, so none is
// carried out until the line is written.
template <class Write>
void toEverySink(const std::vector<ILogHandler*>& handlers, Write&& write) noexcept {
  try {
    ThreadCancelation::CancelationPoint point(ThreadCancelation::Inherited);
    for (ILogHandler* handler : handlers) {
      try {
        write(*handler);
      } catch (...) {
      }
    }
  } catch (...) {
  }
}

}  // namespace

void LogManager::log(int level, const std::wstring& text) noexcept {
  toEverySink(handlers_, [&](ILogHandler& handler) { handler.log(level, text); });
}

void LogManager::logException(int level, const vexception& e) noexcept {
  toEverySink(handlers_, [&](ILogHandler& handler) { handler.logException(level, e); });
}
