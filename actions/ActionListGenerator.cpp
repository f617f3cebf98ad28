#include "actions/ActionListGenerator.h"

#include "actions/ActionListDocument.h"
#include "actions/text/ListValue.h"
#include "entry/text/Masking.h"
#include "installer/vmsi.h"
#include "runtime/Boundary.h"
#include "runtime/ThreadCancelation.h"
#include "runtime/text/TextUtil.h"

namespace {

// A value the list's XML cannot hold would be cut or changed on the way, or fail the whole
// stage when its list is loaded: the row is refused while the list is built. `written` is the
// table's text, `value` what the formatter made of it.
void refuseUnstorable(const wchar_t* column, const std::wstring& written, const std::wstring& value, int order) {
  const size_t at = unstorableListCharacter(value);
  if (at == std::wstring::npos && !formatsNul(written)) return;
  const std::wstring shown = at == std::wstring::npos ? written : shownListValue(value);
  throw vexception(formatString(L"Column %s of the row with Order %d holds the character U+%04X, which the action list "
                                L"cannot hold: %s",
                                column, order, at == std::wstring::npos ? 0u : unsigned(value[at]), maskPasswords(shown)),
                   VLOC("GenerateCAScript"));
}

void appendRow(vmsi& session, const XmlDocument& document, IXMLDOMElement* root, const vmsirecordset& row) {
  const std::wstring condition = row.GetString(1);
  const std::wstring type = row.GetString(2);
  const std::wstring parameters = row.GetString(3);
  const std::wstring progressText = row.GetString(4);
  const int order = runtimeDecimal(row.GetString(5));
  int critical = row.GetInteger(6);
  if (session.GetProperty(L"ERRORMODE") == L"full") critical = 1;
  const bool ok = session.evaluateCondition(condition);
  session.log(LogInfo, formatString(L"Custom action '%s' (Order: %d) with condition '%s' has been evaluated to: %s",
                                    maskPasswords(progressText), order, condition, ok ? L"true" : L"false"));
  if (!ok) return;
  const std::wstring formattedParameters = session.formatRecord(parameters);
  const std::wstring formattedText = session.formatRecord(progressText);
  refuseUnstorable(L"ActionType", L"", type, order);
  refuseUnstorable(L"Parameters", parameters, formattedParameters, order);
  refuseUnstorable(L"ProgressText", progressText, formattedText, order);
  XmlElement action = createElement(document, L"action");
  setAttribute(action.get(), L"type", type);
  setAttribute(action.get(), L"parameters", formattedParameters);
  setAttribute(action.get(), L"text", formattedText);
  setAttribute(action.get(), L"critical", decimalText(int32_t(critical)));
  appendChild(root, action.get());
}

// A stage without rows, or with no condition that holds, still returns the bare root element. The
// text is then not empty, so GenerateCAScript takes it as a success.
std::wstring generateOnce(vmsi& session, const std::wstring& stage) {
  const std::wstring uiLevel = session.GetProperty(L"UILevel");
  XmlDocument document = vxmlLoadXML(formatString(L"<actionslist uilevel=\"%s\"/>", uiLevel));
  XmlElement root = rootElement(document);
  vmsirecordset rows(session.query(formatString(
      L"SELECT `Condition`, `ActionType`, `Parameters`, `ProgressText`, `Order`, `Critical` FROM "
      L"`TevraCustomActions` WHERE `Stage`='%s' ORDER BY `Order`",
      stage)));
  while (rows.Next()) appendRow(session, document, root.get(), rows);
  return documentXml(document);
}

}  // namespace

std::wstring GenerateCAScript(vmsi& session, const std::wstring& stage) {
  std::wstring error;
  // A run can fail on a busy installer; the whole list is built again up to three more times.
  for (int run = 0; run < 4; ++run) {
    // Starts empty in each run, so nothing of a failed build can be returned. `error` lives
    // outside the loop and holds the last run's failure for the final message.
    std::wstring result;
    {
      ThreadCancelation::CancelationPoint point(ThreadCancelation::Deferred);
      error = failureText("GenerateCAScript", 85, L"Unable to create configuration actions list.",
                          [&] { result = generateOnce(session, stage); });
      point.leave();
    }
    if (error.empty() && !result.empty()) return result;
  }
  throw vexception(L"Unable to generate post-installation actions list with error: " + (error.empty() ? L"none" : error),
                   ThrowLocation{std::wstring(), "GenerateCAScript", 90});
}
