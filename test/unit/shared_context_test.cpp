// Two copies of the module in one process: the second finds the first one's execution
// context through its exported pointer and shares its switch table and cancellation registry.
#include <windows.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fs/RunTimePath.h"
#include "runtime/ExecuteContext.h"
#include "runtime/LogManager.h"
#include "support/TestPackage.h"

namespace {

// GetProcAddress compares names case-sensitively, so this text must match the module's export
// exactly.
const char contextExport[] = "m_ExecuteContext_4D93FADE_7B9E_4286_AE07_54AF471F7E22";
using Export = UINT(__stdcall*)(MSIHANDLE);

// The cut keeps the last backslash: from "C:\t\a.exe" it takes "C:\t\" and appends the name.
std::wstring besideThisProgram(const std::wstring& name) {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, length);
  return folder.substr(0, folder.rfind(L'\\') + 1) + name;
}

// A loaded copy of the module and its exported context pointer.
class LoadedModule {
 public:
  explicit LoadedModule(const std::wstring& path) : module_(LoadLibraryW(path.c_str())) {}
  ~LoadedModule() { unload(); }
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

  bool loaded() const { return module_ != nullptr; }
  // The export is a variable, so GetProcAddress yields the address of the pointer and the
  // dereference reads its current value. Call this only while the module is loaded.
  VExecuteContext* context() const {
    return *reinterpret_cast<VExecuteContext* const*>(GetProcAddress(module_, contextExport));
  }
  // Any export builds the session wrapper (and so the log manager) and opens a cancellation point.
  UINT getPassword(MSIHANDLE session) const {
    return reinterpret_cast<Export>(reinterpret_cast<void*>(GetProcAddress(module_, "GetPassword")))(session);
  }
  // Clearing the handle lets the destructor run after an explicit unload without releasing the
  // library twice.
  void unload() {
    if (module_) FreeLibrary(module_);
    module_ = nullptr;
  }

 private:
  HMODULE module_;
};

// Loading one path twice gives the same module again, with the same globals. A file copied under a
// unique name is loaded as a separate module with its own.
class ModuleCopy {
 public:
  ModuleCopy() : path_(besideThisProgram(L"TevraCustomActions-" + RunTime::newGuidString(true) + L".dll")) {
    // The result is not checked here; a failed copy shows up when the test asserts that the second
    // module loaded.
    CopyFileW(besideThisProgram(L"TevraCustomActions.dll").c_str(), path_.c_str(), TRUE);
  }
  ~ModuleCopy() { DeleteFileW(path_.c_str()); }
  ModuleCopy(const ModuleCopy&) = delete;
  ModuleCopy& operator=(const ModuleCopy&) = delete;
  const std::wstring& path() const { return path_; }

 private:
  std::wstring path_;
};

TEST(SharedContext, TwoCopiesOfTheModuleShareOneContext) {
  ASSERT_EQ(GetProcAddress(GetModuleHandleW(nullptr), contextExport), nullptr)
      << "the test program itself must not offer a context";
  const VExecuteContext* own = &executeContext();
  // Declared before the two loaded modules, so it is destroyed after them: Windows does not delete
  // a DLL file that is still mapped.
  ModuleCopy copy;
  LoadedModule first(besideThisProgram(L"TevraCustomActions.dll"));
  LoadedModule second(copy.path());
  ASSERT_TRUE(first.loaded());
  ASSERT_TRUE(second.loaded());
  EXPECT_EQ(first.context(), nullptr) << "created on first use only";

  TestPackage package(Properties{{L"GET_PASSWORD_PROPERTY", L"P"}});
  ASSERT_EQ(first.getPassword(package.session()), 0u);
  VExecuteContext* shared = first.context();
  ASSERT_NE(shared, nullptr);
  // Being loaded beside an initialised copy is not enough; the second module's pointer stays null
  // until its own first export call.
  EXPECT_EQ(second.context(), nullptr);
  ASSERT_EQ(second.getPassword(package.session()), 0u);

  EXPECT_EQ(second.context(), shared);
  EXPECT_NE(own, shared) << "the program's context was made before the modules came";
  // One reference for each of the two modules; the program's own context is a different object and
  // adds none.
  EXPECT_EQ(shared->references, 2);
  EXPECT_NE(shared->cancelation, nullptr);
  ASSERT_NE(shared->logSwitches, nullptr);
  const unsigned char defaults[LogSwitch::printed] = {0, 0, 1, 1, 1, 1, 0, 0, 0, 1, 1, 1};
  EXPECT_EQ(std::vector<unsigned char>(shared->logSwitches, shared->logSwitches + LogSwitch::printed),
            std::vector<unsigned char>(defaults, defaults + LogSwitch::printed));

  second.unload();
  // The handle lookup returns null only when the loader has dropped the module, so a leftover
  // library reference would show here.
  EXPECT_EQ(GetModuleHandleW(copy.path().c_str()), nullptr) << "still loaded";
  EXPECT_EQ(first.context(), shared);
  EXPECT_EQ(shared->references, 1) << "the unloaded copy let its hold go";
}

}  // namespace
