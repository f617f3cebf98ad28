#pragma once
// The platform's debug-help library, loaded from the system folder only while a dump is
// written: the module imports no DLL that a host may lack.
#include <windows.h>

class DebugHelp {
 public:
  // Raises when the library or MiniDumpWriteDump cannot be found.
  DebugHelp();
  ~DebugHelp();
  DebugHelp(const DebugHelp&) = delete;
  DebugHelp& operator=(const DebugHelp&) = delete;

  // MiniDumpWriteDump of the current process into `file`, with the exception of the calling
  // thread; the pointers belong to this process. The platform's result, the error left in
  // GetLastError().
  BOOL writeDump(HANDLE file, DWORD dumpType, EXCEPTION_POINTERS* pointers) const;

 private:
  HMODULE library_ = nullptr;
  FARPROC writeDump_ = nullptr;
};
