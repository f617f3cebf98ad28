// tevra-dryrun PACKAGE [PROPERTY=VALUE ...]: opens the package in-process with the given
// properties, prepares the stage lists as PrepareTevraCustomActions does, prints each list
// as its stage logs it, in the order the stages run, and reads it through the factory,
// reporting each row the stage would reject and the rows of no stage. No action is
// committed. Exit 0 when every list reads, 1 when a row is rejected or has no stage, 2 when
// the package cannot be opened or prepared.
#include <windows.h>
#include <msi.h>
#include <msiquery.h>

#include <cstdio>
#include <string>
#include <vector>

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

class MsiHandle {
 public:
  explicit MsiHandle(MSIHANDLE handle = 0) : handle_(handle) {}
  ~MsiHandle() {
    if (handle_) MsiCloseHandle(handle_);
  }
  MsiHandle(const MsiHandle&) = delete;
  MsiHandle& operator=(const MsiHandle&) = delete;

  MSIHANDLE get() const { return handle_; }
  MSIHANDLE* put() { return &handle_; }

 private:
  MSIHANDLE handle_ = 0;
};

class PackageSession {
 public:
  explicit PackageSession(const wchar_t* path) {
    error_ = MsiOpenPackageExW(path, MSIOPENPACKAGEFLAGS_IGNOREMACHINESTATE, handle_.put());
  }

  MSIHANDLE get() const { return handle_.get(); }
  UINT error() const { return error_; }

 private:
  MsiHandle handle_;
  UINT error_ = 0;
};

const wchar_t* const kRunOrder[] = {L"preinstall", L"normal", L"precommit", L"postinstall"};

// The table's key columns, as a query's field list.
std::wstring keyColumns(MSIHANDLE session) {
  const MsiHandle database(MsiGetActiveDatabase(session));
  MSIHANDLE record = 0;
  const UINT error = MsiDatabaseGetPrimaryKeysW(database.get(), L"TevraCustomActions", &record);
  const vmsirecord keys(record);
  if (error != ERROR_SUCCESS)
    throwOsError(L"MsiDatabaseGetPrimaryKeys(TevraCustomActions)", error, {L"", "keyColumns", __LINE__});
  std::wstring columns;
  for (unsigned field = 1; field <= MsiRecordGetFieldCount(keys.get()); ++field)
    columns += (columns.empty() ? L"`" : L", `") + keys.GetString(field) + L"`";
  return columns;
}

// The row's key, its fields joined by "/" as tevra-check names rows.
std::wstring rowKey(const vmsirecordset& rows, unsigned fields) {
  std::wstring key;
  for (unsigned field = 1; field <= fields; ++field) key += (field > 1 ? L"/" : L"") + rows.GetString(field);
  return key;
}

unsigned columnCount(const std::wstring& columns) {
  unsigned count = 1;
  for (wchar_t c : columns) count += c == L',' ? 1 : 0;
  return count;
}

// The keys of the stage's rows whose condition holds: those of its list's elements, in order.
std::vector<std::wstring> listedRows(vmsi& session, const std::wstring& keys, const wchar_t* stage) {
  const unsigned fields = columnCount(keys);
  vmsirecordset rows(session.query(formatString(
      L"SELECT %s, `Condition` FROM `TevraCustomActions` WHERE `Stage`='%s' ORDER BY `Order`", keys, stage)));
  std::vector<std::wstring> listed;
  while (rows.Next())
    if (session.evaluateCondition(rows.GetString(fields + 1))) listed.push_back(rowKey(rows, fields));
  return listed;
}

// Rows no stage reads; false when there is one.
bool reportStageless(vmsi& session, const std::wstring& keys) {
  const unsigned fields = columnCount(keys);
  vmsirecordset rows(session.query(formatString(L"SELECT %s, `Stage` FROM `TevraCustomActions`", keys)));
  bool none = true;
  while (rows.Next()) {
    const std::wstring stage = rows.GetString(fields + 1);
    bool known = false;
    for (const wchar_t* name : kRunOrder) known = known || stage == name;
    if (known) continue;
    print(formatString(L"row '%s': the stage '%s' is none of preinstall, normal, precommit, postinstall: no stage "
                       L"reads the row",
                       rowKey(rows, fields), stage));
    none = false;
  }
  return none;
}

// Reads each element of the list as the stage does; reports every one the factory rejects.
bool readStageList(vmsi& session, const StageScript& script, const std::vector<std::wstring>& rows) {
  const std::vector<XmlElement> elements = actionElements(vxmlLoadXML(session.GetProperty(script.listProperty)));
  unsigned actions = 0, rejected = 0;
  for (size_t n = 0; n < elements.size(); ++n) {
    try {
      actions += readAction(elements[n].get()) ? 1 : 0;
    } catch (const vexception& e) {
      const std::wstring row = n < rows.size() ? L"row '" + rows[n] + L"'" : formatString(L"action %u", unsigned(n + 1));
      print(formatString(L"[%s] rejected: %s: %s", script.stage, row, e.fullText()));
      ++rejected;
    }
  }
  if (rejected == 0) print(formatString(L"[%s] %u action%s would run", script.stage, actions, actions == 1 ? L"" : L"s"));
  return rejected == 0;
}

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

// Prints each list as its stage logs it, in the order the stages run, with what it would reject.
bool readStageLists(vmsi& session, MSIHANDLE handle) {
  const std::wstring keys = keyColumns(handle);
  bool accepted = reportStageless(session, keys);
  for (const wchar_t* stage : kRunOrder) {
    const StageScript& script = stageScript(stage);
    const std::wstring list = session.GetProperty(script.listProperty);
    print(formatString(L"[%s] %s", script.stage, stageScriptLine(script.description, script.runProperty, list)));
    try {
      accepted = readStageList(session, script, listedRows(session, keys, stage)) && accepted;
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
                                 accepted = readStageLists(session, package.get());
                                 return UINT(ERROR_SUCCESS);
                               });
  return frame != ERROR_SUCCESS ? 2 : accepted ? 0 : 1;
}
