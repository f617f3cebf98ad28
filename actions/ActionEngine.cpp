#include "actions/Action.h"
#include "entry/text/Masking.h"
#include "installer/vmsi.h"
#include "runtime/Boundary.h"
#include "runtime/CancelUnwind.h"
#include "runtime/DateTime.h"
#include "runtime/ThreadCancelation.h"

namespace {

// An action's text as every line and message shows it: a progress text may carry a password.
std::wstring shownText(const Action& action) { return maskPasswords(action.getText()); }

// One commit or rollback step: translator, deferred cancellation point and the boundary's
// catch cases; the failure comes back as its full text.
template <class Body>
std::wstring runStep(const wchar_t* contextFormat, const Action& action, int line, Body&& body) {
  ThreadCancelation::CancelationPoint point(ThreadCancelation::Deferred);
  std::wstring error = failureText("executeList", line, [&] { return formatString(contextFormat, shownText(action)); },
                                   std::forward<Body>(body));
  point.leave();
  return error;
}

void commitOne(vmsi& session, Action* action) {
  if (!action) throw vexception(L"Invalid pointer of an action.", ThrowLocation{std::wstring(), "executeList", 262});
  const std::wstring text = shownText(*action);
  session.logInfo(L"Tevra custom action start %s: %s", VDateTime::now().timeString(), text);
  Action& a = *action;
  const std::wstring error = runStep(L"Execute action %s", a, 270, [&] { a.Commit(session); });
  if (error.empty())
    session.logInfo(L"Action '%s' finished successfully", text);
  else if (a.isCritical())
    session.error(formatString(L"Critical action '%s' failed:\n%s", text, error));
  else
    session.warning(formatString(L"Non-critical action '%s' failed:\n%s", text, error));
  session.logInfo(L"Tevra custom action ended %s: %s", VDateTime::now().timeString(), text);
  if (!error.empty() && a.isCritical()) throw vexception(error);
}

// Every action before `failed` is rolled back, the last first.
void rollBack(vmsi& session, const ActionList& list, size_t failed) {
  session.log(LogWarning, L"Rollback stage is initiated");
  while (failed > 0) {
    Action& b = *list[--failed];
    const std::wstring error = runStep(L"Rollback action %s", b, 304, [&] {
      session.progress(L"Rollback action:" + shownText(b), 1);
      b.Rollback(session);
    });
    if (!error.empty()) session.warning(formatString(L"Error in rollback action %s: %s", shownText(b), error));
  }
}

}  // namespace

unsigned executeList(vmsi& session, const ActionList& list) {
  for (size_t position = 0; position < list.size(); ++position) {
    try {
      commitOne(session, list[position].get());
    } catch (const ThreadCancelation::Unwinding&) {
      // Has to stand before the catch-all, which would otherwise turn a cancellation into a
      // rollback and a return of 1603.
      throw;
    } catch (...) {
      rollBack(session, list, position);
      return ERROR_INSTALL_FAILURE;
    }
  }
  return ERROR_SUCCESS;
}
