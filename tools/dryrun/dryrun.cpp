// tevra-dryrun PACKAGE [PROPERTY=VALUE ...]: opens the package in-process with the given
// properties, prepares the stage lists as PrepareTevraCustomActions does, prints each list
// as its stage logs it and reads it through the factory, reporting what the stage would
// reject. No action is committed. Exit 0 when every list reads, 1 when one is rejected,
// 2 when the package cannot be opened or prepared.
#include <windows.h>
#include <msi.h>
#include <msiquery.h>

#include <cstdio>
#include <string>

#include "actions/ActionListDocument.h"
#include "entry/ExportFrame.h"
#include "entry/StageRunner.h"
#include "installer/vmsi.h"
#include "runtime/RunTimeError.h"
#include "runtime/Strings.h"

extern "C" UINT __stdcall PrepareTevraCustomActions(MSIHANDLE handle);

namespace {

void print(const std::wstring& line) {
  const std::string text = cstr(line + L"\n", CP_UTF8);
  fwrite(text.data(), 1, text.size(), stdout);
  fflush(stdout);
}

// The preparation's errors and warnings; its log lines are left to the installer log.
INT CALLBACK onMessage(LPVOID, UINT type, LPCWSTR text) {
  const UINT kind = type & 0xFF000000u;
  if (!text) return 0;
  if (kind == INSTALLMESSAGE_ERROR) print(std::wstring(L"installer error: ") + text);
  if (kind == INSTALLMESSAGE_WARNING) print(std::wstring(L"installer warning: ") + text);
  return 0;
}

class PackageSession {
 public:
  explicit PackageSession(const wchar_t* path) {
    error_ = MsiOpenPackageExW(path, MSIOPENPACKAGEFLAGS_IGNOREMACHINESTATE, &handle_);
  }
  ~PackageSession() {
    if (handle_) MsiCloseHandle(handle_);
  }
  PackageSession(const PackageSession&) = delete;
  PackageSession& operator=(const PackageSession&) = delete;

  MSIHANDLE get() const { return handle_; }
  UINT error() const { return error_; }

 private:
  MSIHANDLE handle_ = 0;
  UINT error_ = 0;
};

bool setProperties(MSIHANDLE session, int count, wchar_t** assignments) {
  for (int i = 0; i < count; ++i) {
    const std::wstring assignment = assignments[i];
    const size_t equals = assignment.find(L'=');
    if (equals == 0 || equals == std::wstring::npos) {
      print(L"tevra-dryrun: not PROPERTY=VALUE: " + assignment);
      return false;
    }
    const std::wstring name = assignment.substr(0, equals);
    if (MsiSetPropertyW(session, name.c_str(), assignment.substr(equals + 1).c_str()) != ERROR_SUCCESS) {
      print(L"tevra-dryrun: cannot set " + name);
      return false;
    }
  }
  return true;
}

// Costing only computes the directories and features, so that conditions and formatted
// parameters see what they see in an install.
void runCosting(MSIHANDLE session) {
  for (const wchar_t* action : {L"CostInitialize", L"FileCost", L"CostFinalize"}) {
    const UINT result = MsiDoActionW(session, action);
    if (result != ERROR_SUCCESS) print(formatString(L"tevra-dryrun: %s returned %u", action, result));
  }
}

// Prints each list as its stage logs it; the stage fails at the first action the factory rejects.
bool readStageLists(vmsi& session) {
  bool accepted = true;
  for (const StageScript& script : kStageScripts) {
    const std::wstring list = session.GetProperty(script.listProperty);
    print(formatString(L"[%s] %s", script.stage, stageScriptLine(script.description, script.runProperty, list)));
    try {
      print(formatString(L"[%s] %u actions would run", script.stage, unsigned(readActionList(vxmlLoadXML(list)).size())));
    } catch (const vexception& e) {
      print(formatString(L"[%s] rejected: %s", script.stage, e.fullText()));
      accepted = false;
    }
  }
  return accepted;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    print(L"usage: tevra-dryrun PACKAGE [PROPERTY=VALUE ...]");
    return 2;
  }
  MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
  MsiSetExternalUIW(onMessage, INSTALLLOGMODE_ERROR | INSTALLLOGMODE_WARNING, nullptr);
  PackageSession package(argv[1]);
  if (package.error() != ERROR_SUCCESS) {
    print(formatString(L"tevra-dryrun: cannot open %s: %s", argv[1], systemErrorText(package.error())));
    return 2;
  }
  if (!setProperties(package.get(), argc - 2, argv + 2)) return 2;
  runCosting(package.get());
  if (PrepareTevraCustomActions(package.get()) != ERROR_SUCCESS) {
    print(L"tevra-dryrun: the preparation failed");
    return 2;
  }
  bool accepted = false;
  const UINT frame = runExport(package.get(), ThrowLocation{L"tevra-dryrun", "tevra-dryrun", __LINE__},
                               [&](vmsi& session) {
                                 accepted = readStageLists(session);
                                 return UINT(ERROR_SUCCESS);
                               });
  return frame != ERROR_SUCCESS ? 2 : accepted ? 0 : 1;
}
