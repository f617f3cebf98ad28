#pragma once
// DACLs and owners of named objects (file paths in extended form for SE_FILE_OBJECT);
// messages show paths in display form.
#include <windows.h>
#include <aclapi.h>

#include <string>

#include "system/AccessList.h"

namespace RunTime {

// The object's DACL; an absent one reads as AccessList::everyoneFull.
AccessList getObjectDacl(const std::wstring& name, SE_OBJECT_TYPE type);
// Writes `list` without its orphaned entries as a protected DACL; when refused, takes
// ownership and writes once more.
void setObjectDacl(const std::wstring& name, SE_OBJECT_TYPE type, const AccessList& list);
// Makes the caller's token owner the object's owner, using SeTakeOwnershipPrivilege when held.
void takeOwnership(const std::wstring& name, SE_OBJECT_TYPE type);
// Takes ownership and gives the caller's token owner and Local System `mask`, inherited by
// objects and containers, in place of the allowed entries of the caller's SIDs.
void grantAccess(const std::wstring& name, SE_OBJECT_TYPE type, DWORD mask);
// The DACL grantAccess writes for an object of `type` whose DACL is `dacl`.
AccessList grantedAccess(const AccessList& dacl, SE_OBJECT_TYPE type, DWORD mask);

}  // namespace RunTime
