#pragma once
// Owners of blocks the platform allocates with LocalAlloc (descriptors, ACLs, SID texts).
#include <windows.h>

#include <memory>

struct LocalFreer {
  void operator()(void* block) const noexcept { LocalFree(block); }
};

template <class T>
using LocalPtr = std::unique_ptr<T, LocalFreer>;
