/*
 * Gives the modules of a process one reference-counted context. executeContext returns this
 * module's pointer once it is set; until then takeHold, under holdLock, searches the loaded
 * modules for an exported pointer that is already set, or creates a context with a count of 1. At
 * unload releaseHold gives the count back, and whoever brings it to 0 frees the context.
 */
#include "runtime/ExecuteContext.h"

#include <windows.h>
#include <psapi.h>

#include <vector>

#include "runtime/ModuleUnload.h"
#include "runtime/SehTranslator.h"
#include "runtime/ThreadCancelation.h"
#include "runtime/vexception.h"

extern "C" {
VExecuteContext* m_ExecuteContext_4D93FADE_7B9E_4286_AE07_54AF471F7E22 = nullptr;
}

namespace {

const char contextExportName[] = "m_ExecuteContext_4D93FADE_7B9E_4286_AE07_54AF471F7E22";

// Empty when the process's modules cannot be listed: the search is then given up.
std::vector<HMODULE> loadedModules() {
  try {
    std::vector<HMODULE> modules(256);
    // The second attempt uses the size reported by the first: with 300 modules loaded, 256 entries
    // are too few, the vector grows to 300 and the list is read again. If the list has outgrown
    // that as well, the result is empty.
    for (int attempt = 0; attempt < 2; ++attempt) {
      const DWORD bytes = DWORD(modules.size() * sizeof(HMODULE));
      DWORD needed = 0;
      if (!EnumProcessModules(GetCurrentProcess(), modules.data(), bytes, &needed)) return {};
      if (needed <= bytes) {
        modules.resize(needed / sizeof(HMODULE));
        return modules;
      }
      modules.resize(needed / sizeof(HMODULE));
    }
  } catch (const std::bad_alloc&) {
  }
  return {};
}

[[noreturn]] void throwProbeFault(unsigned int code, _EXCEPTION_POINTERS*) { throw cwrpexception(code); }

// A module that is being unloaded under our feet may fault; that ends the search.
VExecuteContext* contextHeldBy(HMODULE module) {
  SehTranslatorScope translator(throwProbeFault);
  // The export is a pointer variable, so GetProcAddress yields the variable's address and one more
  // dereference gives the context, which is null in a module that has taken no hold yet.
  auto* exported = reinterpret_cast<VExecuteContext* const*>(GetProcAddress(module, contextExportName));
  if (!exported || exported == &m_ExecuteContext_4D93FADE_7B9E_4286_AE07_54AF471F7E22) return nullptr;
  return *exported;
}

VExecuteContext* findContext() {
  try {
    for (HMODULE module : loadedModules())
      if (VExecuteContext* context = contextHeldBy(module)) return context;
  } catch (const cwrpexception&) {
  }
  return nullptr;
}

// The context block goes last, because the pointers to the other two are read from it.
void destroy(VExecuteContext* context) noexcept {
  ThreadCancelation::destroyRegistry(context->cancelation);
  sharedFree(context->logSwitches);
  sharedFree(context);
}

// The module's hold: taken on first use, let go when the module unloads, after everything
// that lives on the context.
SRWLOCK holdLock = SRWLOCK_INIT;

void releaseHold() noexcept {
  VExecuteContext* context = m_ExecuteContext_4D93FADE_7B9E_4286_AE07_54AF471F7E22;
  if (!context) return;
  // Cleared before the count drops, so that the export does not point at a block already freed.
  m_ExecuteContext_4D93FADE_7B9E_4286_AE07_54AF471F7E22 = nullptr;
  if (InterlockedDecrement(&context->references) == 0) destroy(context);
}

void takeHold() {
  VExecuteContext* context = findContext();
  if (context) {
    // Counts the module once, however often it calls executeContext; releaseHold takes back
    // exactly this one.
    InterlockedIncrement(&context->references);
  } else {
    context = static_cast<VExecuteContext*>(sharedAllocate(sizeof(VExecuteContext)));
    *context = VExecuteContext{nullptr, nullptr, 1};
  }
  m_ExecuteContext_4D93FADE_7B9E_4286_AE07_54AF471F7E22 = context;
  ModuleUnload::atUnload(ModuleUnload::ReleaseSharedContext, releaseHold);
}

class HoldLock {
 public:
  HoldLock() { AcquireSRWLockExclusive(&holdLock); }
  ~HoldLock() { ReleaseSRWLockExclusive(&holdLock); }
  HoldLock(const HoldLock&) = delete;
  HoldLock& operator=(const HoldLock&) = delete;
};

}  // namespace

VExecuteContext& executeContext() {
  if (VExecuteContext* held = m_ExecuteContext_4D93FADE_7B9E_4286_AE07_54AF471F7E22) return *held;
  HoldLock lock;
  // Checked again under the lock: another thread may have taken the hold during the wait, and a
  // second takeHold would count this module twice.
  if (!m_ExecuteContext_4D93FADE_7B9E_4286_AE07_54AF471F7E22) takeHold();
  return *m_ExecuteContext_4D93FADE_7B9E_4286_AE07_54AF471F7E22;
}

void* sharedAllocate(size_t bytes) {
  // The block is not zeroed, so the caller must fill it before reading from it.
  void* block = HeapAlloc(GetProcessHeap(), 0, bytes);
  if (!block) throw std::bad_alloc();
  return block;
}

void sharedFree(void* block) noexcept {
  if (block) HeapFree(GetProcessHeap(), 0, block);
}
