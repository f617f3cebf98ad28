/*
 * Checks the action list in both directions: readActionList turns parsed XML into actions, and
 * GenerateCAScript builds the XML from the custom action rows of a package. Reading tests go
 * through the fixture's read helper. Generator tests mostly parse the produced text again and
 * compare attribute values through actionAttributes, so they do not depend on the layout of the
 * XML. The XML objects are COM objects, which is why each test runs inside the fixture's COM
 * initialisation. Failure tests compare messages, including how passwords are masked in them.
 */
#include <gtest/gtest.h>

#include "actions/ActionListDocument.h"
#include "actions/ActionListGenerator.h"
#include "installer/vmsi.h"
#include "runtime/Boundary.h"
#include "support/TestPackage.h"

namespace {

// COM is set up and torn down around each test. Objects local to a test body are released before
// TearDown, so none of them outlives the apartment.
class ActionListTest : public testing::Test {
 protected:
  void SetUp() override { initialised_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)); }
  void TearDown() override {
    // CoUninitialize may only balance a successful CoInitializeEx. SUCCEEDED also accepts S_FALSE,
    // the answer for a thread that was already initialised, and that call needs balancing too.
    if (initialised_) CoUninitialize();
  }

  static ActionList read(const std::wstring& xml) { return readActionList(vxmlLoadXML(xml)); }

 private:
  bool initialised_ = false;
};

// Passed to QueryInterface in actionAttributes to get from a child node to its XmlElement.
const IID kElementIid = {0x2933BF86, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
// A type and parameters that CreateAction accepts, so the tests using them can vary the other
// attributes.
const wchar_t* const kRegistry = L"type=\"WriteRegistryDWORD\" parameters=\"LM,SOFTWARE\\x,v,1\"";

// Element names are matched by case, so "Action" is skipped like comments and plain text, and the
// GroupAction row is skipped without an error. Only the exact value "0" makes an action
// non-critical: a missing attribute, "00" and "no" all leave it critical.
TEST_F(ActionListTest, ReadsOnlyActionElementsAndTheirCriticalFlag) {
  const std::wstring xml = std::wstring(L"<actionslist uilevel=\"5\">") + L"<action " + kRegistry +
                           L" text=\"missing\"/>" + L"<!-- note -->text<Action " + kRegistry + L" text=\"capital\"/>" +
                           L"<action type=\"GroupAction\" text=\"group\"/>" + L"<action " + kRegistry +
                           L" text=\"zero\" critical=\"0\"/>" + L"<action " + kRegistry +
                           L" text=\"double zero\" critical=\"00\"/>" + L"<action " + kRegistry +
                           L" text=\"no\" critical=\"no\"/>" + L"<action " + kRegistry +
                           L" text=\"q &quot;x&quot;\" critical=\"1\"/></actionslist>";
  const ActionList list = read(xml);
  std::vector<std::pair<std::wstring, bool>> seen;
  for (const auto& action : list) seen.emplace_back(action->getText(), action->isCritical());
  EXPECT_EQ(seen, (std::vector<std::pair<std::wstring, bool>>{
                      {L"missing", true}, {L"zero", false}, {L"double zero", true}, {L"no", true}, {L"q \"x\"", true}}));
}

TEST_F(ActionListTest, EmptyRootGivesEmptyList) { EXPECT_TRUE(read(L"<actionslist uilevel=\"5\"/>").empty()); }

// One unknown type ends the reading with an exception, so the caller gets no partial list even
// though the first row is valid.
TEST_F(ActionListTest, UnknownTypeFailsTheWholeList) {
  try {
    read(std::wstring(L"<l><action ") + kRegistry + L"/><action type=\"Nope\"/></l>");
    ADD_FAILURE() << "the list was read";
  } catch (const vexception& e) {
    EXPECT_EQ(e.message(), L"Unable create CustomAction Provider Nope");
  }
}

// Each text is malformed XML, so loading fails and the message quotes the source. The quoted text
// must mask the password in each spelling used here: "-password=", "/Pwd:" and "--pwd" followed by
// a blank.
TEST_F(ActionListTest, LoadErrorsShowTheTextMasked) {
  struct Case {
    const wchar_t* xml;
    const wchar_t* shown;
  } cases[] = {
      {L"<actionslist", L" at load xml <actionslist in line "},
      {L"<a p=\"x -password=hunter2 y\"", L" at load xml <a p=\"x -password=* y\" in line "},
      {L"", L" at load xml  in line "},
      // The text is shown as the stage's list line shows it: command rows in their display form.
      {L"<l><action type=\"Cmd\" parameters=\"x.exe /Pwd:hunter2 -v\"/>",
       L" at load xml <l><action type=\"Cmd\" parameters=\"x.exe /Pwd:* -v\"/> in line "},
      // The text is shown as the stage's list line shows it.
      {L"<l><action type=\"Cmd\" parameters=\"x.exe --pwd hunter2 -v\"/>",
       L" at load xml <l><action type=\"Cmd\" parameters=\"x.exe --pwd * -v\"/> in line "},
  };
  for (const Case& c : cases) {
    try {
      vxmlLoadXML(c.xml);
      ADD_FAILURE() << "loaded";
    } catch (const vexception& e) {
      // The message has further text around the quoted source, so the expected part is searched
      // for instead of compared as a whole.
      EXPECT_NE(e.message().find(c.shown), std::wstring::npos) << e.message();
      EXPECT_EQ(e.message().find(L"hunter2"), std::wstring::npos);
      EXPECT_EQ(e.trace().at(0).function, "vxmlLoadXML");
    }
  }
}

std::vector<std::wstring> actionAttributes(const std::wstring& xml, const wchar_t* name) {
  std::vector<std::wstring> values;
  XmlDocument document = vxmlLoadXML(xml);
  XmlElement root = rootElement(document);
  ComRef<IXMLDOMNodeList> children;
  root->get_childNodes(children.put());
  long count = 0;
  children->get_length(&count);
  for (long i = 0; i < count; ++i) {
    ComRef<IXMLDOMNode> child;
    children->get_item(i, child.put());
    XmlElement element;
    child->QueryInterface(kElementIid, element.putVoid());
    values.push_back(getAttribute(element.get(), name, L"<none>"));
  }
  return values;
}

// The rows give stage, condition, type, parameters, text, order and critical flag. Order 10 comes
// out before 20 although it is listed later; the row with condition "0" and the one of another
// stage drop out. "[INSTALLDIR]bin\x.exe" becomes "C:\app\bin\x.exe".
TEST_F(ActionListTest, GeneratorOrdersFiltersFormatsAndEscapes) {
  TestPackage package(Properties{{L"INSTALLDIR", L"C:\\app\\"}},
                      CustomActionRows{{L"normal", L"1", L"Cmd", L"[INSTALLDIR]bin\\x.exe", L"twenty", 20, 0},
                       {L"normal", L"1", L"Cmd", L"say \"hi\"", L"ten", 10, 1},
                       {L"normal", L"0", L"Cmd", L"", L"never", 5, 0},
                       {L"precommit", L"1", L"Cmd", L"", L"other stage", 1, 0}});
  vmsi session(package.session(), false);
  const std::wstring xml = GenerateCAScript(session, L"normal");
  // The escaping is visible only in the raw text, since parsing turns &quot; back into a plain
  // quote, as the parameters check below expects.
  EXPECT_NE(xml.find(L"say &quot;hi&quot;"), std::wstring::npos) << xml;
  EXPECT_EQ(actionAttributes(xml, L"text"), (std::vector<std::wstring>{L"ten", L"twenty"}));
  EXPECT_EQ(actionAttributes(xml, L"parameters"), (std::vector<std::wstring>{L"say \"hi\"", L"C:\\app\\bin\\x.exe"}));
  EXPECT_EQ(actionAttributes(xml, L"critical"), (std::vector<std::wstring>{L"1", L"0"}));
}

// The row's own flag is 0, so a "1" in the output can only come from ERRORMODE. The value is
// compared by case: "full" works and "FULL" does not.
TEST_F(ActionListTest, ErrorModeFullMakesEveryActionCritical) {
  struct Case {
    const wchar_t* mode;
    const wchar_t* critical;
  } cases[] = {{L"full", L"1"}, {L"FULL", L"0"}, {L"", L"0"}};
  for (const Case& c : cases) {
    TestPackage package(Properties{{L"ERRORMODE", c.mode}}, CustomActionRows{{L"normal", L"1", L"Cmd", L"", L"t", 1, 0}});
    vmsi session(package.session(), false);
    EXPECT_EQ(actionAttributes(GenerateCAScript(session, L"normal"), L"critical"),
              std::vector<std::wstring>{c.critical}) << c.mode;
  }
}

TEST_F(ActionListTest, StageWithoutRowsGivesTheBareRoot) {
  TestPackage package;
  vmsi session(package.session(), false);
  const std::wstring xml = GenerateCAScript(session, L"postinstall");
  EXPECT_TRUE(actionAttributes(xml, L"text").empty());
  // The root still carries the UI level, taken from the package's UILevel property.
  EXPECT_NE(xml.find(L"<actionslist uilevel=\"" + package.property(L"UILevel") + L"\""), std::wstring::npos) << xml;
}

TEST_F(ActionListTest, RowsTheListCannotHoldAreRefusedWhileItIsBuilt) {
  // In the last case the literal is split after \x01 because c is a hexadecimal digit: unsplit,
  // the escape would read as U+001C. The bad character there lies inside the password, so the
  // shown text has just the star and no [U+0001] mark.
  const struct {
    const char* name;
    CustomActionRow row;
    std::wstring value;  // of the property VALUE
    std::wstring shown;
  } cases[] = {
      {"a formatted NUL", {L"normal", L"1", L"Cmd", L"a[~]b", L"t", 7, 1}, L"",
       L"Column Parameters of the row with Order 7 holds the character U+0000, which the action list cannot hold: "
       L"a[U+0000]b"},
      {"a lone surrogate", {L"normal", L"1", L"Cmd", L"x [VALUE]", L"t", 8, 1}, L"\xD800",
       L"Column Parameters of the row with Order 8 holds the character U+D800, which the action list cannot hold: "
       L"x [U+D800]"},
      {"a control character in the text", {L"normal", L"1", L"Cmd", L"x", L"step [VALUE]", 9, 1}, L"\x1b[0m",
       L"Column ProgressText of the row with Order 9 holds the character U+001B, which the action list cannot hold: "
       L"step [U+001B][0m"},
      {"a password stays hidden", {L"normal", L"1", L"Cmd", L"x -password=[VALUE] y", L"t", 10, 1}, L"se\x01" L"cret",
       L"Column Parameters of the row with Order 10 holds the character U+0001, which the action list cannot hold: "
       L"x -password=* y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A valid row with Order 1 comes first, so the message has to name the row that is really at
    // fault. Its Order number identifies it.
    TestPackage package(Properties{{L"VALUE", L"v"}}, CustomActionRows{{L"normal", L"1", L"Cmd", L"ok", L"ok", 1, 1}, c.row});
    vmsi session(package.session(), false);
    // Replaces the initial "v" through the session. The NUL case needs no value, because the
    // installer's own "[~]" formats to a NUL character.
    if (!c.value.empty()) session.SetProperty(L"VALUE", c.value);
    try {
      GenerateCAScript(session, L"normal");
      ADD_FAILURE() << "generated";
    } catch (const vexception& e) {
      EXPECT_NE(e.message().find(L"with error: " + c.shown + L"\n   at (GenerateCAScript line "), std::wstring::npos)
          << e.message();
    }
  }
}

TEST_F(ActionListTest, NullCriticalFailsAfterFourRuns) {
  // std::nullopt leaves the critical column null, and reading it as an integer is what fails: the
  // message names field 6.
  TestPackage package(Properties{}, CustomActionRows{{L"normal", L"1", L"Cmd", L"", L"t", 1, std::nullopt}});
  vmsi session(package.session(), false);
  try {
    GenerateCAScript(session, L"normal");
    FAIL() << "generated";
  } catch (const vexception& e) {
    EXPECT_EQ(e.message().rfind(L"Unable to generate post-installation actions list with error: vmsirecord.GetInteger[6]", 0), 0u)
        << e.message();
    EXPECT_NE(e.message().find(L"\n   at Unable to create configuration actions list.(GenerateCAScript line 85)"),
              std::wstring::npos);
    EXPECT_EQ(e.trace().at(0).line, 90);
  }
}

}  // namespace
