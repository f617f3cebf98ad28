#include "system/InteractiveAccess.h"

#include <aclapi.h>

#include <string>
#include <vector>

#include "runtime/LocalMemory.h"
#include "runtime/LogManager.h"
#include "runtime/RunTimeError.h"
#include "runtime/Sync.h"
#include "system/AccessList.h"
#include "system/text/AceLayout.h"

namespace RunTime {
namespace {

// Each table lists the rights for generic read, write, execute and all. The last one is also the
// mask that addFullAccess writes.
constexpr acelayout::GenericRights kStationRights{0x00020303, 0x0002001C, 0x00020060, 0x000F037F};
constexpr acelayout::GenericRights kDesktopRights{0x00020041, 0x000200BE, 0x00020100, 0x000F01FF};
// Six reads have five pauses between them, as the sixth failure raises instead of waiting.
constexpr int kStationReadAttempts = 6;
constexpr DWORD kStationReadPause = 200;

// The DACL stays valid while `holder` keeps its descriptor.
DWORD readDacl(HANDLE object, PACL* dacl, LocalPtr<void>& holder) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD status =
      GetSecurityInfo(object, SE_WINDOW_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl, nullptr, &descriptor);
  // Also frees the descriptor of an earlier attempt. Success with a null DACL is possible and
  // means that the object has none.
  holder.reset(descriptor);
  return status;
}

// The name of a window station, for messages; empty when it cannot be read.
std::wstring objectName(HANDLE object) {
  DWORD size = 0;
  GetUserObjectInformationW(object, UOI_NAME, nullptr, 0, &size);
  // The first call only asks for the size in bytes. A seven-letter name with its zero takes 16
  // bytes and gets 16 / 2 + 1 = 9 characters.
  std::vector<wchar_t> name(size / sizeof(wchar_t) + 1);
  if (!GetUserObjectInformationW(object, UOI_NAME, name.data(), DWORD(name.size() * sizeof(wchar_t)), &size))
    return std::wstring();
  return name.data();
}

// True when one allowed entry of `user` that applies to the object itself gives all of `rights`.
bool grantsAll(const AccessList& list, const Sid& user, const acelayout::GenericRights& rights) {
  // Rights are not added up over several entries: a user who has them in two halves still gets a
  // full entry. An inherit-only entry is skipped because it does not act on the object itself.
  for (int index = list.find(user.get()); index >= 0; index = list.find(user.get(), index + 1)) {
    const ACE_HEADER* entry = list.entry(index);
    if (entry->AceType != acelayout::kAllowed || (entry->AceFlags & acelayout::kInheritOnly)) continue;
    const ACCESS_MASK mask = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(entry)->Mask;
    // The mapping lets an entry with GENERIC_ALL count as full rights.
    if ((acelayout::mapGeneric(mask, rights) & rights.all) == rights.all) return true;
  }
  return false;
}

// Adds the full-rights entry unless the user has it; false when nothing was to be done.
bool addFullAccess(AccessList& list, const Sid& user, const acelayout::GenericRights& rights) {
  if (grantsAll(list, user, rights)) return false;
  // Flags of 0 keep the entry on this object, with nothing passed on to others.
  list.add(Ace(acelayout::kAllowed, 0, rights.all, user.get()));
  return true;
}

DWORD writeDacl(HANDLE object, const AccessList& list) {
  return SetSecurityInfo(object, SE_WINDOW_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, list.get(), nullptr);
}

}  // namespace

void grantWindowStationAccess(HWINSTA station, const Sid& user) {
  LocalPtr<void> holder;
  PACL dacl = nullptr;
  // Another process may be rewriting the station's DACL: give it a moment.
  for (int attempt = 1;; ++attempt) {
    const DWORD status = readDacl(station, &dacl, holder);
    if (status == ERROR_SUCCESS) break;
    if (attempt == kStationReadAttempts)
      throwError(L"Unable to get a winstation (%s) security", status, objectName(station));
    sleep(kStationReadPause);
  }
  // A missing DACL lets everyone in. Starting from an empty list instead would shut out everybody
  // but the user once it is written.
  AccessList list = dacl ? AccessList(dacl) : AccessList::everyoneFull();
  if (!addFullAccess(list, user, kStationRights)) {
    LogManager::instance().log(LogInfo, L"Winstation already has required access for user %s", user.toString());
    return;
  }
  const DWORD status = writeDacl(station, list);
  if (status != ERROR_SUCCESS) throwError(L"Unable to set a winstation (%s) security", status, objectName(station));
}

void grantDesktopAccess(HDESK desktop, const Sid& user) {
  // Must live until the entries are copied into the list, since dacl points into its descriptor.
  LocalPtr<void> holder;
  PACL dacl = nullptr;
  // Read once, without the station's waiting: a failure raises at once.
  const DWORD readStatus = readDacl(desktop, &dacl, holder);
  if (readStatus != ERROR_SUCCESS) throwError(L"Unable to get a desktop security", readStatus);
  AccessList list = dacl ? AccessList(dacl) : AccessList::everyoneFull();
  if (!addFullAccess(list, user, kDesktopRights)) {
    LogManager::instance().log(LogInfo, L"Desktop already has required access for user %s", user.toString());
    return;
  }
  const DWORD status = writeDacl(desktop, list);
  if (status != ERROR_SUCCESS) throwError(L"Unable to set a desktop security", status);
}

}  // namespace RunTime
