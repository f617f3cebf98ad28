#include "entry/StageToken.h"

#include "actions/ActionListDocument.h"
#include "entry/StageRunner.h"
#include "installer/vmsi.h"
#include "system/Token.h"

namespace {

StageTokenCheck* replacement = nullptr;

bool holdsActions(vmsi& session, const StageScript& script) {
  return !actionElements(vxmlLoadXML(session.GetProperty(script.listProperty))).empty();
}

}  // namespace

StageTokenCheck::~StageTokenCheck() = default;

bool StageTokenCheck::elevated() { return RunTime::isAdministratorToken(); }

StageTokenCheck& stageTokenCheck() {
  static StageTokenCheck system;
  return replacement ? *replacement : system;
}

StageTokenCheck* setStageTokenCheck(StageTokenCheck* next) {
  StageTokenCheck* previous = replacement;
  replacement = next;
  return previous;
}

void warnOfUnelevatedStages(vmsi& session) {
  for (const wchar_t* stage : {L"preinstall", L"postinstall"}) {
    if (!holdsActions(session, stageScript(stage)) || stageTokenCheck().elevated()) continue;
    session.logInfo(formatString(
        L"Warning: the stage '%s' runs with the installing user's token, which is not elevated: its actions that "
        L"need an administrator's rights (services, folders under Program Files, PHP scripts of the panel) fail "
        L"with access denied. Start the package elevated, or move such rows to the stage 'normal' or 'precommit'.",
        stage));
  }
}
