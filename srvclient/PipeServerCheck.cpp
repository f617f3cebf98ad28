/*
 * Accepts or refuses a pipe's server by the account it runs under. requireTrustedPipeServer goes
 * from the pipe to the process id, the process and its token, then hands the user and groups to
 * trustedPipeServer, which only decides. A failed step throws, so a normal return is the one sign
 * of acceptance, and the check has to come before the first write.
 */
#include "srvclient/PipeServerCheck.h"

#include <vector>

#include "runtime/RunTimeError.h"
#include "runtime/Sync.h"
#include "system/Token.h"

namespace RunTime {

namespace {

VHandle serverToken(HANDLE pipe, const std::wstring& name) {
  ULONG processId = 0;
  if (!GetNamedPipeServerProcessId(pipe, &processId))
    throwError(L"Unable to find the process that serves the pipe %s", GetLastError(), name);
  // The limited query right is enough for opening the token and is granted for more processes than
  // the full one.
  const VHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
  if (!process.valid())
    throwError(L"Unable to open the process %lu that serves the pipe %s", GetLastError(), processId, name);
  HANDLE token = nullptr;
  if (!OpenProcessToken(process.get(), TOKEN_QUERY, &token))
    throwError(L"Unable to read the account of the process %lu that serves the pipe %s", GetLastError(), processId,
               name);
  return VHandle(token);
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

bool trustedPipeServer(const Sid& serverUser, const TOKEN_GROUPS& serverGroups, const Sid& ownUser) {
  // The two plain comparisons come first; the groups are searched only when both fail.
  return serverUser == Sid::localSystem() || serverUser == ownUser || holdsAdministrators(serverGroups);
}

void requireTrustedPipeServer(HANDLE pipe, const std::wstring& name) {
  const VHandle token = serverToken(pipe, name);
  // The structures read below hold pointers into these buffers, so the vectors must outlive their
  // use.
  const std::vector<BYTE> user = tokenInformation(token.get(), TokenUser);
  const std::vector<BYTE> groups = tokenInformation(token.get(), TokenGroups);
  const Sid serverUser(reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid);
  if (trustedPipeServer(serverUser, *reinterpret_cast<const TOKEN_GROUPS*>(groups.data()),
                        Sid::tokenUser(GetCurrentProcess())))
    return;
  // The code is 0 because no system call failed: the refusal is this function's own decision.
  throwError(L"The pipe %s is served by the account %s, which is neither LocalSystem, an administrator nor the "
             L"account of this process: nothing was sent to it",
             0, name, accountText(serverUser));
}

}  // namespace RunTime
