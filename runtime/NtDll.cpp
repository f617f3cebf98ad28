/*
 * Wraps functions of ntdll that are looked up by name instead of being linked. The pointers are
 * gathered once into a constant table, which the wrappers then read without a lock. Each wrapper
 * checks its own pointer first, so a function that is not found costs only that one call, which
 * reports the lack or falls back. Code that runs during static initialisation elsewhere must not
 * count on the table being filled.
 */
#include "runtime/NtDll.h"

namespace ntdll {
namespace {

using QuerySystemInformation = Status(WINAPI*)(ULONG, void*, ULONG, ULONG*);
using QueryObject = Status(WINAPI*)(HANDLE, ULONG, void*, ULONG, ULONG*);
using QueryInformationProcess = Status(WINAPI*)(HANDLE, ULONG, void*, ULONG, ULONG*);
using StatusToDosError = ULONG(WINAPI*)(Status);
using UpcaseUnicodeChar = WCHAR(WINAPI*)(WCHAR);
using Random = ULONG(WINAPI*)(PULONG);

// An entry is null when its function was not found, so it must be tested before each call.
struct EntryPoints {
  QuerySystemInformation querySystemInformation;
  QueryObject queryObject;
  QueryInformationProcess queryInformationProcess;
  StatusToDosError statusToDosError;
  UpcaseUnicodeChar upcaseUnicodeChar;
  Random random;
};

template <class F>
F lookUp(HMODULE module, const char* name) {
  // A null module gives null for every name, which leaves the wrappers on their fallbacks.
  return module ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

EntryPoints lookUpAll() {
  // Takes no reference on the module, so there is no handle to free afterwards.
  const HMODULE module = GetModuleHandleW(L"ntdll");
  // The values must follow the order of the fields. QueryObject and QueryInformationProcess are
  // the same pointer type, so swapping those two would still compile.
  return EntryPoints{lookUp<QuerySystemInformation>(module, "NtQuerySystemInformation"),
                     lookUp<QueryObject>(module, "NtQueryObject"),
                     lookUp<QueryInformationProcess>(module, "NtQueryInformationProcess"),
                     lookUp<StatusToDosError>(module, "RtlNtStatusToDosError"),
                     lookUp<UpcaseUnicodeChar>(module, "RtlUpcaseUnicodeChar"),
                     lookUp<Random>(module, "RtlRandom")};
}

// Set up while the module loads; ntdll is mapped into every process before any module.
const EntryPoints kEntryPoints = lookUpAll();

}  // namespace

Status querySystemInformation(ULONG informationClass, void* information, ULONG length, ULONG* returned) {
  // The same status type carries both outcomes: kProcedureNotFound from here, or whatever the
  // system function returned.
  if (!kEntryPoints.querySystemInformation) return kProcedureNotFound;
  return kEntryPoints.querySystemInformation(informationClass, information, length, returned);
}

Status queryObject(HANDLE handle, ULONG informationClass, void* information, ULONG length, ULONG* returned) {
  if (!kEntryPoints.queryObject) return kProcedureNotFound;
  return kEntryPoints.queryObject(handle, informationClass, information, length, returned);
}

Status queryInformationProcess(HANDLE process, ULONG informationClass, void* information, ULONG length,
                               ULONG* returned) {
  if (!kEntryPoints.queryInformationProcess) return kProcedureNotFound;
  return kEntryPoints.queryInformationProcess(process, informationClass, information, length, returned);
}

ULONG statusToDosError(Status status) {
  // The fallback is itself a Win32 error code, so callers can treat the result alike in both
  // cases.
  return kEntryPoints.statusToDosError ? kEntryPoints.statusToDosError(status) : ERROR_PROC_NOT_FOUND;
}

wchar_t upcaseUnicodeChar(wchar_t c) {
  // Without the function the character comes back unchanged: 'a' stays 'a', and comparisons built
  // on this become case-sensitive.
  return kEntryPoints.upcaseUnicodeChar ? wchar_t(kEntryPoints.upcaseUnicodeChar(c)) : c;
}

bool random(ULONG& seed, ULONG& number) {
  if (!kEntryPoints.random) return false;
  // The call also advances seed, so passing the same variable again continues the sequence. When
  // false is returned, neither seed nor number has been touched.
  number = kEntryPoints.random(&seed);
  return true;
}

}  // namespace ntdll
