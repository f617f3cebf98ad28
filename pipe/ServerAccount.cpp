/*
 * Checks which account serves a connected pipe and raises unless that account is accepted.
 * checkServerAccount gathers the facts through serverIdentity and passes them to
 * requireTrustedServer, which decides from its arguments alone. There is no result to test: a
 * normal return is the approval, so the call belongs after connecting and before the first write.
 */
#include "pipe/ServerAccount.h"

#include "runtime/Boundary.h"
#include "runtime/Strings.h"
#include "runtime/Sync.h"
#include "system/Token.h"

namespace Con {

namespace {

// "DOMAIN\name (S-1-...)", or the SID alone when it maps to no account.
std::wstring accountText(const RunTime::Sid& sid) {
  std::wstring name;
  try {
    // The lookups can throw, for instance for a deleted account. This text only goes into the
    // refusal's message, so a failed lookup must not replace that refusal. With a domain the
    // result looks like "BUILTIN\Administrators (S-1-5-32-544)"; with an empty one the backslash
    // is left out.
    name = sid.domainName().empty() ? sid.accountName() : sid.domainName() + L"\\" + sid.accountName();
  } catch (const std::exception&) {
  }
  return name.empty() ? sid.toString() : name + L" (" + sid.toString() + L")";
}

struct ServerIdentity {
  RunTime::Sid user;
  bool administrator;
};

// Goes from the pipe to the process id of its server, then to the process, its token, and the user
// and administrator standing in that token. A failure at any step raises with the same message, so
// the caller never gets a half-filled identity.
ServerIdentity serverIdentity(HANDLE pipe, const std::wstring& name) {
  const std::wstring failure = L"Unable to identify the server of pipe " + name;
  ULONG processId = 0;
  if (!GetNamedPipeServerProcessId(pipe, &processId))
    throwOsError(failure, GetLastError(), VLOC("Con::checkServerAccount"));
  const VHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
  if (!process.valid()) throwOsError(failure, GetLastError(), VLOC("Con::checkServerAccount"));
  HANDLE opened = nullptr;
  if (!OpenProcessToken(process.get(), TOKEN_QUERY, &opened))
    throwOsError(failure, GetLastError(), VLOC("Con::checkServerAccount"));
  const VHandle token(opened);
  const std::vector<BYTE> user = RunTime::tokenInformation(token.get(), TokenUser);
  // The SID pointer leads into the `user` buffer, which therefore has to live at least until the
  // Sid has been built from it.
  return ServerIdentity{RunTime::Sid(reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid),
                        RunTime::isAdministratorToken(token.get())};
}

}  // namespace

void requireTrustedServer(const std::wstring& name, const RunTime::Sid& serverUser, bool serverIsAdministrator,
                          const RunTime::Sid& ownUser) {
  // One match is enough: a server under this process's own user passes without administrator
  // rights, while another ordinary user's server is refused.
  if (serverUser == RunTime::Sid::localSystem() || serverIsAdministrator || serverUser == ownUser) return;
  throw vexception(L"The server of pipe " + name + L" runs as " + accountText(serverUser) +
                       L", which is neither LocalSystem nor a member of Administrators nor the user of this "
                       L"process: nothing is sent to it",
                   VLOC("Con::requireTrustedServer"));
}

void checkServerAccount(HANDLE pipe, const std::wstring& name) {
  VBOUNDARY("Con::checkServerAccount", [&] { return L"check the server of pipe " + name; }, [&] {
    const ServerIdentity server = serverIdentity(pipe, name);
    requireTrustedServer(name, server.user, server.administrator, RunTime::Sid::tokenUser(GetCurrentProcess()));
  });
}

}  // namespace Con
