#pragma once
// What the module lets go of when it unloads. Its pieces come into being on first use, in
// whatever order the calls happen to need them; they go in the fixed order of the steps
// below, and within one step the piece registered last goes first.
#include <atomic>

namespace ModuleUnload {

enum Step {
  PruneCrashDumps,
  DeregisterEventSource,
  ReleaseLogHandlers,
  CloseServiceConnections,
  DeleteCriticalSections,
  ReleaseSharedContext,
  DetachLogSinks,
};

using Release = void (*)() noexcept;

class Steps {
 public:
  static constexpr int stepCount = DetachLogSinks + 1;
  static constexpr int perStep = 4;

  // Constant: the module's list is ready before any static constructor could register.
  constexpr Steps() noexcept = default;

  // False when the step has no room left; nothing is registered then.
  bool add(Step step, Release release) noexcept;
  // Runs every registered release in step order and forgets it.
  void run() noexcept;

 private:
  Release releases_[stepCount][perStep] = {};
  std::atomic<int> counts_[stepCount] = {};
};

// Registers with the module's own list, which runs when the module unloads.
bool atUnload(Step step, Release release) noexcept;

}  // namespace ModuleUnload
