#include "system/ObjectSecurity.h"

#include "runtime/LocalMemory.h"
#include "runtime/RunTimeError.h"
#include "runtime/text/TextUtil.h"
#include "system/Token.h"
#include "system/text/AceLayout.h"

namespace RunTime {
namespace {

// The protected flag stops the object from inheriting entries of its parent, so the list written
// is the whole list.
DWORD writeDacl(const std::wstring& name, SE_OBJECT_TYPE type, const AccessList& list) {
  return SetNamedSecurityInfoW(const_cast<LPWSTR>(name.c_str()), type,
                               DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                               list.get(), nullptr);
}

// The SIDs whose allowed entries the grant replaces: the caller's groups, user and owner, and Local System.
std::vector<Sid> callerSids() {
  const VHandle token = openCallerToken(TOKEN_QUERY | READ_CONTROL);
  const std::vector<BYTE> info = tokenInformation(token.get(), TokenGroups);
  const TOKEN_GROUPS* groups = reinterpret_cast<const TOKEN_GROUPS*>(info.data());
  std::vector<Sid> sids;
  for (DWORD i = 0; i < groups->GroupCount; ++i) sids.emplace_back(groups->Groups[i].Sid);
  const Sid user = Sid::tokenUser(), owner = Sid::tokenOwner();
  sids.push_back(user);
  // The token's owner can differ from its user, for instance when it is the Administrators group.
  if (owner != user) sids.push_back(owner);
  sids.push_back(Sid::localSystem());
  return sids;
}

}  // namespace

AccessList getObjectDacl(const std::wstring& name, SE_OBJECT_TYPE type) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD status = GetNamedSecurityInfoW(name.c_str(), type, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                             nullptr, &descriptor);
  if (status != ERROR_SUCCESS) throwError(L"Unable to get the object (%s) security info", status, displayPath(name));
  // dacl points into this descriptor, so the entries are copied before it is freed on return.
  const LocalPtr<void> owner(descriptor);
  return dacl ? AccessList(dacl) : AccessList::everyoneFull();
}

void setObjectDacl(const std::wstring& name, SE_OBJECT_TYPE type, const AccessList& list) {
  const AccessList cleaned = list.withoutOrphans();
  DWORD status = writeDacl(name, type, cleaned);
  // Only a refusal is worth a second try: an object's owner may change its DACL even when no entry
  // allows it. Other errors would come back unchanged.
  if (status == ERROR_ACCESS_DENIED) {
    takeOwnership(name, type);
    status = writeDacl(name, type, cleaned);
  }
  if (status != ERROR_SUCCESS) throwError(L"Unable to set the object (%s) security info", status, displayPath(name));
}

void takeOwnership(const std::wstring& name, SE_OBJECT_TYPE type) {
  // Without the privilege the call is still tried, as the DACL itself may allow a change of owner.
  if (hasPrivilege(SE_TAKE_OWNERSHIP_NAME)) enablePrivilege(SE_TAKE_OWNERSHIP_NAME);
  const Sid owner = Sid::tokenOwner();
  const DWORD status = SetNamedSecurityInfoW(const_cast<LPWSTR>(name.c_str()), type, OWNER_SECURITY_INFORMATION,
                                             owner.get(), nullptr, nullptr, nullptr);
  if (status != ERROR_SUCCESS) throwError(L"Unable to set the object (%s) owner", status, displayPath(name));
}

AccessList grantedAccess(const AccessList& dacl, SE_OBJECT_TYPE type, DWORD mask) {
  // File masks are mapped to specific rights; for other types generic rights stay as they are.
  AccessList remaining = dacl.normalized(type == SE_FILE_OBJECT ? &fileGenericMapping : nullptr);
  // Denials of these SIDs stay. For a file without a DACL the only entry is Everyone's, and it
  // goes when the caller's groups include Everyone, which leaves just the two entries granted
  // below.
  for (const Sid& sid : callerSids()) remaining = remaining.withoutSid(sid, true);
  const BYTE inherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
  const Ace granted[] = {Ace(acelayout::kAllowed, inherit, mask, Sid::tokenOwner()),
                         Ace(acelayout::kAllowed, inherit, mask, Sid::localSystem())};
  AccessList result;
  // When the token's owner is Local System both entries are equal and add keeps one.
  result.add(granted, 2);
  result.merge(remaining.get());
  return result;
}

void grantAccess(const std::wstring& name, SE_OBJECT_TYPE type, DWORD mask) {
  // Comes first because owning the object brings the right to read and to change its DACL, which
  // the next line needs.
  takeOwnership(name, type);
  setObjectDacl(name, type, grantedAccess(getObjectDacl(name, type), type, mask));
}

}  // namespace RunTime
