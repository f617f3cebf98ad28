#include "runtime/LogManager.h"

#include <algorithm>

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

void LogManager::log(int level, const std::wstring& text) noexcept {
  for (ILogHandler* handler : handlers_) {
    try {
      handler->log(level, text);
    } catch (...) {
    }
  }
}

void LogManager::logException(int level, const vexception& e) noexcept {
  for (ILogHandler* handler : handlers_) {
    try {
      handler->logException(level, e);
    } catch (...) {
    }
  }
}
