#pragma once
// The execution context that every module of the process built on this library shares:
// the first module to need it creates it, later ones find it through the exported pointer
// of a module that already holds it.
#include <windows.h>

#include <cstddef>
#include <new>
#include <utility>

namespace ThreadCancelation {
class Registry;
}

// The layout is shared by every module of the process: change it only together with the name
// of the exported pointer.
struct VExecuteContext {
  ThreadCancelation::Registry* cancelation;  // created on first use
  unsigned char* logSwitches;                // 13 bytes, created on first use with sharedAllocate
  LONG references;
};

// This module's hold on the context; exported by name so that modules loaded later find it.
extern "C" VExecuteContext* m_ExecuteContext_4D93FADE_7B9E_4286_AE07_54AF471F7E22;

// The shared context, found or created on the first call; released when the module unloads.
VExecuteContext& executeContext();

// Whatever the context holds is freed by whichever module lets the context go last, so it
// lives in the process heap rather than in the heap of the module that made it.
void* sharedAllocate(size_t bytes);
void sharedFree(void* block) noexcept;

template <class T, class... Args>
T* newShared(Args&&... args) {
  void* block = sharedAllocate(sizeof(T));
  try {
    return new (block) T(std::forward<Args>(args)...);
  } catch (...) {
    sharedFree(block);
    throw;
  }
}

template <class T>
void deleteShared(T* object) noexcept {
  if (!object) return;
  object->~T();
  sharedFree(object);
}

// For the containers inside shared objects.
template <class T>
struct SharedAllocator {
  using value_type = T;
  SharedAllocator() = default;
  template <class U>
  SharedAllocator(const SharedAllocator<U>&) noexcept {}
  T* allocate(size_t count) { return static_cast<T*>(sharedAllocate(count * sizeof(T))); }
  void deallocate(T* block, size_t) noexcept { sharedFree(block); }
  template <class U>
  bool operator==(const SharedAllocator<U>&) const noexcept { return true; }
  template <class U>
  bool operator!=(const SharedAllocator<U>&) const noexcept { return false; }
};
