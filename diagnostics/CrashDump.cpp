#include "diagnostics/CrashDump.h"

#include <windows.h>

#include <iterator>
#include <new>
#include <vector>

#include "diagnostics/HeapCorruptionHandler.h"
#include "fs/Removal.h"
#include "fs/RunTimePath.h"
#include "fs/VDirectory.h"
#include "fs/VFile.h"
#include "fs/VFileFinder.h"
#include "fs/VFileName.h"
#include "runtime/Boundary.h"
#include "runtime/DateTime.h"
#include "runtime/DebugHelp.h"
#include "runtime/HostProcess.h"
#include "runtime/LogManager.h"
#include "runtime/ModuleUnload.h"
#include "runtime/SehTranslator.h"
#include "runtime/Strings.h"
#include "runtime/text/DumpPruning.h"
#include "system/Configuration.h"
#include "system/SecurityDescriptor.h"
#include "system/VSID.h"

namespace {

constexpr size_t fileNameRoom = 260;

// The dumps of the folder: files matching "*.dmp" whose own name ends in ".dmp" (the pattern
// also finds "x.dmpx" through its short name, and ".zip" files are never dumps).
std::vector<ListedDump<VDateTime>> listDumps(const std::wstring& folder) {
  std::vector<ListedDump<VDateTime>> dumps;
  VFileFinder finder;
  for (bool found = finder.first(VFileName::combine(folder, L"*.dmp")); found; found = finder.next()) {
    if (finder.isDirectory() || finder.isDot()) continue;
    if (!RunTime::equalNoCase(VFileName::extension(finder.name()), L".dmp")) continue;
    dumps.push_back({VFileName::combine(folder, finder.name()), VDateTime::fromFileTime(finder.data().ftLastWriteTime)});
  }
  return dumps;
}

// Never destroyed by the runtime: the unload step takes the object down itself, and a fault
// after that finds no dumps instead of a destroyed object.
alignas(CrashDumpInfo) unsigned char moduleStorage[sizeof(CrashDumpInfo)];
CrashDumpInfo* moduleDumps = nullptr;

void unloadModuleDumps() noexcept {
  setCrashDumpWriter(nullptr);
  CrashDumpInfo* dumps = moduleDumps;
  if (!dumps) return;
  dumps->pruneDumps();
  moduleDumps = nullptr;
  dumps->~CrashDumpInfo();
}

}  // namespace

void attachModuleCrashDumps() noexcept {
  moduleDumps = new (moduleStorage) CrashDumpInfo();
  setCrashDumpWriter(writeCrashDump);
  ModuleUnload::atUnload(ModuleUnload::PruneCrashDumps, unloadModuleDumps);
}

CrashDumpInfo::CrashDumpInfo() noexcept {
  try {
    readSettings();
  } catch (...) {
    enabled_ = false;
    heapCorruptionHandler_.reset();
  }
}

CrashDumpInfo::~CrashDumpInfo() = default;

void CrashDumpInfo::readSettings() {
  registry::key settings;
  configuration::openKey(settings);
  DWORD enabled = 1;
  settings.lookup(L"CrashDumpsEnabled", enabled);
  if (enabled == 0) return;
  std::wstring root;
  settings.lookup(L"PRODUCT_ROOT_D", root);
  if (root.empty()) return;
  std::wstring location = VFileName::combine(root, L"etc\\crashdumps");
  settings.lookup(L"CrashDumpsLocation", location);
  VDirectory::createDirectory(location, nullptr);
  // A file in the folder's place would fail every dump, at the worst moment.
  bool directory = false;
  if (!fileExist(location, &directory) || !directory) return;
  DWORD maxCount = maxCount_;
  settings.lookup(L"CrashDumpsMaxCount", maxCount);
  dumpFileSecurity();
  location_ = location;
  maxCount_ = maxCount;
  prefix_ = VFileName::removeExtension(hostExecutableName());
  fileName_.reserve(fileNameRoom);
  enabled_ = true;
  heapCorruptionHandler_.reset(new HeapCorruptionHandler(*this));
}

bool CrashDumpInfo::hasHeapCorruptionHandler() const {
  return heapCorruptionHandler_ && heapCorruptionHandler_->registered();
}

const std::wstring& CrashDumpInfo::getFileName() {
  if (!enabled_) throw vexception(L"Crash dumping does not enabled", VLOC("CrashDumpInfo::getFileName"));
  const VDateTime now = VDateTime::now();
  if (formatInto(timeStamp_, std::size(timeStamp_), L"%04d%02d%02d_%02d%02d%02d.dmp", int(now.year), int(now.month),
                 int(now.day), int(now.hour), int(now.minute), int(now.second)) < 0)
    timeStamp_[0] = L'\0';
  // A name too long for the buffer stays empty: its dump then fails and is logged.
  if (formatInto(path_, std::size(path_), L"%s\\%s%s", location_.c_str(), prefix_.c_str(), timeStamp_) < 0)
    path_[0] = L'\0';
  fileName_.assign(path_);
  return fileName_;
}

void CrashDumpInfo::writeCrashDump(EXCEPTION_POINTERS* pointers) {
  if (!enabled_ || !pointers) return;
  CriticalSectionLock lock(writing_);
  internalDumpMiniDump(getFileName(), pointers, dumpType);
}

void CrashDumpInfo::pruneDumps() noexcept {
  if (!enabled_) return;
  try {
    for (const std::wstring& path : dumpsBeyond(listDumps(location_), maxCount_)) {
      try {
        removeFile(path, true, false, 0, 0);
      } catch (const vexception&) {
        // Held by a debugger or a copy in progress: it goes at a later unload.
      }
    }
  } catch (...) {
  }
}

CrashDumpInfo* moduleCrashDumps() noexcept { return moduleDumps; }

namespace {

SecurityDescriptor restrictedDescriptor() {
  const VSID system = VSID::system(), admins = VSID::admins();
  SecurityDescriptor descriptor({AccessEntry{system.get(), FILE_ALL_ACCESS, NO_INHERITANCE, false},
                                 AccessEntry{admins.get(), FILE_ALL_ACCESS, NO_INHERITANCE}});
  // Protected: nothing that the folder hands down is merged in.
  if (!SetSecurityDescriptorControl(descriptor.get(), SE_DACL_PROTECTED, SE_DACL_PROTECTED))
    throwOsError(L"SetSecurityDescriptorControl", GetLastError(), VLOC("dumpFileSecurity"));
  return descriptor;
}

}  // namespace

// Never destroyed: a dump may be written after the module's statics are gone, while the
// unload's steps run.
const SecurityDescriptor& dumpFileSecurity() {
  static const SecurityDescriptor* const descriptor = new SecurityDescriptor(restrictedDescriptor());
  return *descriptor;
}

void writeCrashDump(EXCEPTION_POINTERS* pointers) {
  if (CrashDumpInfo* dumps = moduleDumps) dumps->writeCrashDump(pointers);
}

void internalDumpMiniDump(const std::wstring& fileName, EXCEPTION_POINTERS* pointers, unsigned dumpType) {
  logAndSwallow(LogError, "internalDumpMiniDump", __LINE__, L"Unable to generate dump file", [&] {
    // A fault while dumping must reach the host's handlers, not come back for another dump.
    SehTranslatorScope untranslated(nullptr);
    const DebugHelp debugHelp;
    VFile file;
    SECURITY_ATTRIBUTES security = dumpFileSecurity().attributes();
    // A file that is already there keeps its own access list, and its other names, when it
    // is opened: its name is taken from it and given to a new file, else the dump fails.
    DeleteFileW(fileName.c_str());
    file.open(fileName, GENERIC_ALL, FILE_SHARE_READ, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, &security);
    const BOOL written = debugHelp.writeDump(file.handle(), dumpType, pointers);
    const DWORD error = GetLastError();
    file.close();
    if (!written) throwOsError(L"Unable to generate dump file", error, VLOC("internalDumpMiniDump"));
  });
}
