#pragma once
// A task that runs once at a time across processes: it holds a named mutex from Initialize
// until it is destroyed.
#include <windows.h>

#include <string>

#include "runtime/Sync.h"

class ExclusiveTask {
 public:
  ExclusiveTask() = default;
  ~ExclusiveTask();
  ExclusiveTask(const ExclusiveTask&) = delete;
  ExclusiveTask& operator=(const ExclusiveTask&) = delete;

  // Creates or opens the mutex and waits for it up to `timeout` (not alertable: this wait is
  // not a cancellation site). After a time-out the task goes on without owning the mutex.
  void Initialize(const std::wstring& name, DWORD timeout);
  bool owned() const { return owned_; }

 private:
  void release() noexcept;

  VHandle mutex_;
  bool owned_ = false;
};
