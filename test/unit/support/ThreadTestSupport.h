#pragma once
// Helpers of the thread and cancellation tests: a library thread around a lambda, cancelling
// it, a log handler that keeps what it receives, and a millisecond clock.
#include <windows.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/LogManager.h"
#include "runtime/Sync.h"
#include "runtime/Thread.h"
#include "runtime/ThreadCancelation.h"

inline ULONGLONG nowMs() { return GetTickCount64(); }

class FunctionThread : public vthreadexec {
 public:
  explicit FunctionThread(std::function<DWORD()> body) : body_(std::move(body)) { begin(); }
  // A thread that a failing test left blocked must not hang the whole program.
  ~FunctionThread() override {
    if (!ended(10000)) TerminateThread(handle(), 99);
    WaitForSingleObject(handle(), INFINITE);
  }
  bool ended(DWORD timeout) { return WaitForSingleObject(handle(), timeout) == WAIT_OBJECT_0; }
  DWORD run() override { return body_(); }

 private:
  std::function<DWORD()> body_;
};

// Cancels the thread's current point again and again (tracking must be on): the first
// requests may reach a point the thread is about to leave. True when the thread ended
// within `limit` ms.
inline bool cancelUntilEnded(DWORD threadId, HANDLE thread, DWORD limit) {
  const ULONGLONG started = nowMs();
  while (nowMs() - started < limit) {
    VHandle ends = ThreadCancelation::cancelThread(threadId);
    if (WaitForSingleObject(ends.valid() ? ends.get() : thread, 50) == WAIT_OBJECT_0) return true;
  }
  return false;
}

inline bool cancelUntilEnded(FunctionThread& thread, DWORD limit) {
  return cancelUntilEnded(thread.id(), thread.handle(), limit);
}

class LogCapture : public ILogHandler {
 public:
  struct Line {
    int level;
    std::wstring text;
  };
  LogCapture() { LogManager::instance().addHandler(this); }
  ~LogCapture() override { LogManager::instance().removeHandler(this); }
  void log(int level, const std::wstring& text) override {
    CriticalSectionLock lock(section_);
    lines_.push_back(Line{level, text});
  }
  std::vector<Line> lines() {
    CriticalSectionLock lock(section_);
    return lines_;
  }
  size_t count(int level, const std::wstring& part) {
    size_t found = 0;
    for (const Line& line : lines()) found += line.level == level && line.text.find(part) != std::wstring::npos;
    return found;
  }

 private:
  CriticalSection section_;
  std::vector<Line> lines_;
};

// Sets a flag when destroyed: shows that unwinding ran a thread's destructors.
class DestructionFlag {
 public:
  explicit DestructionFlag(volatile bool* destroyed) : destroyed_(destroyed) {}
  ~DestructionFlag() { *destroyed_ = true; }

 private:
  volatile bool* destroyed_;
};
