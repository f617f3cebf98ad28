// Times list preparation against the bare installer calls it cannot avoid, both inside
// a real custom action. Each export writes one line "bench <name> ms=<n>" to the log.
#include <windows.h>
#include <msi.h>
#include <msiquery.h>

#include "installer/vmsi.h"
#include "runtime/text/TextUtil.h"

extern "C" UINT __stdcall PrepareTevraCustomActions(MSIHANDLE handle);

namespace {

const wchar_t* const kStages[] = {L"normal", L"precommit", L"postinstall", L"preinstall"};

// Per row the calls preparation makes: fetch, the six fields, "ERRORMODE", the condition
// and two formats; the document is left out.
void bareLoop(vmsi& session) {
  for (const wchar_t* stage : kStages) {
    vmsirecordset rows(session.query(formatString(
        L"SELECT `Condition`, `ActionType`, `Parameters`, `ProgressText`, `Order`, `Critical` FROM "
        L"`TevraCustomActions` WHERE `Stage`='%s' ORDER BY `Order`",
        stage)));
    while (rows.Next()) {
      const std::wstring condition = rows.GetString(1);
      rows.GetString(2);
      const std::wstring parameters = rows.GetString(3);
      const std::wstring text = rows.GetString(4);
      runtimeDecimal(rows.GetString(5));
      rows.GetInteger(6);
      session.GetProperty(L"ERRORMODE");
      if (!session.evaluateCondition(condition)) continue;
      session.formatRecord(parameters);
      session.formatRecord(text);
    }
  }
}

void report(MSIHANDLE handle, const wchar_t* name, DWORD start) {
  vmsi session(handle, false);
  session.logInfo(L"bench %s ms=%lu", name, static_cast<unsigned long>(GetTickCount() - start));
}

}  // namespace

extern "C" UINT __stdcall BenchPrepare(MSIHANDLE handle) {
  const DWORD start = GetTickCount();
  const UINT result = PrepareTevraCustomActions(handle);
  report(handle, L"prepare", start);
  return result;
}

extern "C" UINT __stdcall BenchBareLoop(MSIHANDLE handle) {
  const DWORD start = GetTickCount();
  {
    vmsi session(handle, false);
    bareLoop(session);
  }
  report(handle, L"bare", start);
  return ERROR_SUCCESS;
}
