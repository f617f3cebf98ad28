/*
 * Runs one action in a fresh package and returns its outcome as a plain value. A vexception
 * becomes part of the result; other exceptions reach the caller.
 */
#include "support/ActionCommit.h"

#include <msiquery.h>

#include "actions/Action.h"
#include "runtime/vexception.h"
#include "support/TestPackage.h"

Committed commitInPackage(const std::wstring& type, const std::wstring& parameters, const std::wstring& text) {
  TestPackage package;
  RecordingSession session(package.session());
  Committed result;
  try {
    Action::CreateAction(type, parameters, text, true)->Commit(session);
  } catch (const vexception& e) {
    result.failed = true;
    result.failure = e.message();
    result.fullText = e.fullText();
    if (!e.trace().empty()) result.thrower = e.trace().front().function;
  }
  // Read after the catch, so lines logged before a failure are kept.
  result.info = package.texts(INSTALLMESSAGE_INFO);
  result.actions = session.actions;
  return result;
}
