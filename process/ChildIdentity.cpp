/*
 * Decides whether a child process needs a token of its own because the calling thread impersonates
 * someone. An empty result means it does not; otherwise the caller owns the returned primary
 * token.
 */
#include "process/ChildIdentity.h"

#include "runtime/vexception.h"
#include "system/Token.h"

namespace {

VHandle threadToken() {
  HANDLE token = nullptr;
  if (OpenThreadToken(GetCurrentThread(), TOKEN_QUERY | TOKEN_DUPLICATE | READ_CONTROL, FALSE, &token))
    return VHandle(token);
  const DWORD error = GetLastError();
  // ERROR_NO_TOKEN just means that the thread is not impersonating, so it yields an empty handle
  // instead of an error.
  if (error != ERROR_NO_TOKEN) throwOsError(L"Unable to open a thread token", error, VLOC("vexecutil::start"));
  return VHandle();
}

VHandle processToken() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | READ_CONTROL, &token))
    throwOsError(L"Unable to open a process token", GetLastError(), VLOC("vexecutil::start"));
  return VHandle(token);
}

}  // namespace

VHandle impersonatedChildToken() {
  const VHandle thread = threadToken();
  if (!thread.valid()) return VHandle();
  const VHandle process = processToken();
  // Only the administrator standing is compared. An elevated process impersonating an ordinary
  // user gets a token; when both sides are ordinary users the result is empty, even if the users
  // differ.
  if (RunTime::isAdministratorToken(thread.get()) == RunTime::isAdministratorToken(process.get())) return VHandle();
  HANDLE primary = nullptr;
  // A thread's token is an impersonation token, while starting a process takes a primary one,
  // hence the conversion. It relies on the TOKEN_DUPLICATE access asked for in threadToken.
  if (!DuplicateTokenEx(thread.get(), MAXIMUM_ALLOWED, nullptr, SecurityImpersonation, TokenPrimary, &primary))
    throwOsError(L"Unable to duplicate impersonation token", GetLastError(), VLOC("vexecutil::start"));
  return VHandle(primary);
}
