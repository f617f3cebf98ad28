#include "runtime/ModuleUnload.h"

namespace ModuleUnload {

bool Steps::add(Step step, Release release) noexcept {
  const int slot = counts_[step].fetch_add(1);
  if (slot >= perStep) {
    counts_[step].fetch_sub(1);
    return false;
  }
  releases_[step][slot] = release;
  return true;
}

void Steps::run() noexcept {
  for (int step = 0; step < stepCount; ++step) {
    for (int slot = counts_[step].exchange(0) - 1; slot >= 0; --slot) {
      const Release release = releases_[step][slot];
      releases_[step][slot] = nullptr;
      if (release) release();
    }
  }
}

namespace {

// Zero-initialised before any code of the module runs, and never destroyed: registrations
// made during static construction or destruction elsewhere still find it.
Steps moduleSteps;

// Static destructors run when the module unloads (also when the process ends with it loaded).
struct Runner {
  ~Runner() { moduleSteps.run(); }
} runner;

}  // namespace

bool atUnload(Step step, Release release) noexcept { return moduleSteps.add(step, release); }

}  // namespace ModuleUnload
