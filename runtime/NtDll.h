#pragma once
// The native entry points of ntdll that the module needs, looked up by name once when the
// module loads (no toolchain's import library is relied on for them). A name ntdll does
// not export answers STATUS_PROCEDURE_NOT_FOUND instead of being called.
#include <windows.h>

namespace ntdll {

using Status = LONG;

constexpr Status kInfoLengthMismatch = Status(0xC0000004);
constexpr Status kProcedureNotFound = Status(0xC000007A);
inline bool succeeded(Status status) { return status >= 0; }

Status querySystemInformation(ULONG informationClass, void* information, ULONG length, ULONG* returned);
Status queryObject(HANDLE handle, ULONG informationClass, void* information, ULONG length, ULONG* returned);
Status queryInformationProcess(HANDLE process, ULONG informationClass, void* information, ULONG length,
                               ULONG* returned);
// The Win32 error code for messages.
ULONG statusToDosError(Status status);
// The system's Unicode upper case of one character (the character itself without the entry point).
wchar_t upcaseUnicodeChar(wchar_t c);
// RtlRandom: the next pseudo-random number of the seed, which it advances; false without the entry point.
bool random(ULONG& seed, ULONG& number);

}  // namespace ntdll
