#include "srvclient/PipeServerCheck.h"

#include <aclapi.h>

#include "runtime/LocalMemory.h"
#include "runtime/RunTimeError.h"
#include "runtime/Sync.h"

namespace RunTime {

namespace {

constexpr SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;

bool isServiceAccount(const Sid& sid) {
  const SID_IDENTIFIER_AUTHORITY* authority = GetSidIdentifierAuthority(sid.get());
  return memcmp(authority, &ntAuthority, sizeof ntAuthority) == 0 && *GetSidSubAuthorityCount(sid.get()) > 0 &&
         *GetSidSubAuthority(sid.get(), 0) == SECURITY_SERVICE_ID_BASE_RID;
}

// The user of the process that serves the pipe: needs the right to open that process's
// token, which a caller has for processes of its own account.
Sid serverUser(HANDLE pipe, const std::wstring& name) {
  ULONG processId = 0;
  if (!GetNamedPipeServerProcessId(pipe, &processId))
    throwError(L"Unable to find the process that serves the pipe %s", GetLastError(), name);
  const VHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
  if (!process.valid())
    throwError(L"Unable to open the process %lu that serves the pipe %s", GetLastError(), processId, name);
  return Sid::tokenUser(process.get());
}

std::wstring accountText(const Sid& sid) {
  // The name serves only the message; when its lookup fails with a standard exception, the SID
  // text takes its place and the refusal is still reported.
  try {
    const std::wstring& domain = sid.domainName();
    return (domain.empty() ? sid.accountName() : domain + L"\\" + sid.accountName()) + L" (" + sid.toString() + L")";
  } catch (const std::exception&) {
    return sid.toString();
  }
}

}  // namespace

bool trustedPipeOwner(const Sid& owner, const Sid& ownUser) {
  const Sid trusted[] = {Sid::localSystem(), Sid::administrators(), Sid(ntAuthority, {SECURITY_LOCAL_SERVICE_RID}),
                         Sid(ntAuthority, {SECURITY_NETWORK_SERVICE_RID}), ownUser};
  for (const Sid& account : trusted)
    if (owner == account) return true;
  return isServiceAccount(owner);
}

Sid pipeOwner(HANDLE pipe, const std::wstring& name) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD error = GetSecurityInfo(pipe, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                                      nullptr, &descriptor);
  const LocalPtr<void> held(descriptor);
  if (error != ERROR_SUCCESS) throwError(L"Unable to read the owner of the pipe %s", error, name);
  return owner ? Sid(owner) : serverUser(pipe, name);
}

void requireTrustedPipeServer(HANDLE pipe, const std::wstring& name, PipeOwnerReading readOwner) {
  const Sid owner = readOwner(pipe, name);
  if (trustedPipeOwner(owner, Sid::tokenUser(GetCurrentProcess()))) return;
  throwError(L"The pipe %s is owned by the account %s, which is neither LocalSystem, an administrator, a service "
             L"account nor the account of this process: nothing was sent to it",
             0, name, accountText(owner));
}

}  // namespace RunTime
