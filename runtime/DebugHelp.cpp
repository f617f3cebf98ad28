/*
 * Loads dbghelp.dll for the lifetime of one object and calls MiniDumpWriteDump through a pointer
 * looked up at run time. The constructor either leaves both the library and the pointer set or
 * raises, so writeDump uses the pointer unchecked.
 */
#include "runtime/DebugHelp.h"

#include <dbghelp.h>

#include "runtime/vexception.h"

namespace {
using MiniDumpWriteDumpFunction = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE, PMINIDUMP_EXCEPTION_INFORMATION,
                                                PMINIDUMP_USER_STREAM_INFORMATION, PMINIDUMP_CALLBACK_INFORMATION);
}  // namespace

DebugHelp::DebugHelp() : library_(LoadLibraryExW(L"dbghelp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
  if (!library_) throwOsError(L"LoadLibrary(dbghelp.dll)", GetLastError(), VLOC("DebugHelp::DebugHelp"));
  writeDump_ = GetProcAddress(library_, "MiniDumpWriteDump");
  if (!writeDump_) {
    // Read before FreeLibrary, which may overwrite it. The library is freed here because the
    // destructor does not run when the constructor raises.
    const DWORD error = GetLastError();
    FreeLibrary(library_);
    throwOsError(L"GetProcAddress(MiniDumpWriteDump)", error, VLOC("DebugHelp::DebugHelp"));
  }
}

DebugHelp::~DebugHelp() { FreeLibrary(library_); }

BOOL DebugHelp::writeDump(HANDLE file, DWORD dumpType, EXCEPTION_POINTERS* pointers) const {
  // The thread id is the caller's, so the call belongs on the thread that raised the exception.
  MINIDUMP_EXCEPTION_INFORMATION exception{GetCurrentThreadId(), pointers, FALSE};
  const auto write = reinterpret_cast<MiniDumpWriteDumpFunction>(reinterpret_cast<void*>(writeDump_));
  return write(GetCurrentProcess(), GetCurrentProcessId(), file, MINIDUMP_TYPE(dumpType), &exception, nullptr, nullptr);
}
