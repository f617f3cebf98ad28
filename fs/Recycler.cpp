#include "fs/Recycler.h"

#include <windows.h>

#include "fs/VDirectory.h"
#include "fs/VFile.h"
#include "fs/VFileName.h"
#include "runtime/Boundary.h"
#include "runtime/Strings.h"
#include "runtime/ThreadCancelation.h"
#include "system/SecurityDescriptor.h"
#include "system/VSID.h"

SecurityDescriptor holdingFolderSecurity() {
  const VSID admins = VSID::admins(), system = VSID::system(), everyone = VSID::everyone();
  SecurityDescriptor descriptor({
      {admins, GENERIC_ALL, SUB_CONTAINERS_AND_OBJECTS_INHERIT},
      {system, GENERIC_ALL, SUB_CONTAINERS_AND_OBJECTS_INHERIT},
      {everyone, 0x001300E7, SUB_CONTAINERS_ONLY_INHERIT},
      {everyone, 0x00130080, SUB_OBJECTS_ONLY_INHERIT | INHERIT_ONLY},
  });
  // The volume root's entries would let every user read what is parked.
  descriptor.protectAccessList();
  return descriptor;
}

namespace {

void createHoldingFolder(const std::wstring& folder) {
  if (pathExists(folder)) return;
  const SecurityDescriptor descriptor = holdingFolderSecurity();
  SECURITY_ATTRIBUTES attributes = descriptor.attributes();
  try {
    VDirectory::createDirectory(folder, &attributes);
  } catch (const vexception&) {
    if (!pathExists(folder)) throw;  // else another process created it first
  }
}

}  // namespace

std::wstring recyclerPath(const std::wstring& path) {
  ThreadCancelation::CancelationPoint point(ThreadCancelation::Deferred);
  std::wstring holding =
      VBOUNDARY("recyclerPath", [&] { return formatString(L"recyclerPath(%s)", path); }, [&] {
        wchar_t volume[MAX_PATH];
        // The root has to be that of the path's own volume, mounted folders included: the removals
        // move with flags 0, and such a move cannot cross to another volume.
        if (!GetVolumePathNameW(VFileName::toExtendedPath(path).c_str(), volume, MAX_PATH))
          throwOsError(formatString(L"GetVolumePathName(%s) failed", path), GetLastError(), VLOC("recyclerPath"));
        const std::wstring recycler = VFileName::combine(volume, L"Recycler");
        createHoldingFolder(recycler);
        const std::wstring folder = VFileName::combine(recycler, L"{86066D57-9347-46a7-B4DB-971D9EF36D29}");
        createHoldingFolder(folder);
        return folder;
      });
  point.leave();
  return holding;
}
