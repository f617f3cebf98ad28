/*
 * Runs lists of probe actions through executeList and checks the returned code, the order of
 * commits and rollbacks, and the messages the installer received. runList turns Step rows into
 * actions that write into the journal of the StageRun it returns, so a test reads result, journal
 * and messages from one object. The last two tests leave the engine and check how
 * Action::CreateAction refuses a type and hands on the critical flag. Some expected texts contain
 * line numbers of the code under test and change when lines move there.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "actions/Action.h"
#include "installer/vmsi.h"
#include "runtime/Strings.h"
#include "runtime/vexception.h"
#include "support/TestPackage.h"

namespace {

// The text is borrowed, so it has to outlive the step: the tests pass literals or a string that
// lives through the run. Rows usually stop after fails, which leaves the rollback succeeding.
struct Step {
  const wchar_t* text;
  bool critical;
  bool fails;
  bool rollbackFails = false;
};

// An action whose commit and rollback record themselves and fail on demand.
class ProbeAction : public Action {
 public:
  ProbeAction(const Step& step, std::vector<std::wstring>& journal) : Action(step.text), step_(step), journal_(journal) {
    setCritical(step.critical);
  }
  // The journal entry is written before the throw, so a commit that fails still shows up in the
  // journal.
  void Commit(vmsi&) override {
    journal_.push_back(L"commit " + getText());
    // VLOC supplies the function and line that the tests later find in the message as
    // "(ProbeAction::Commit line ...".
    if (step_.fails) throw vexception(L"probe failed", VLOC("ProbeAction::Commit"));
  }
  void Rollback(vmsi&) override {
    journal_.push_back(L"rollback " + getText());
    if (step_.rollbackFails) throw vexception(L"undo failed", VLOC("ProbeAction::Rollback"));
  }

 private:
  Step step_;
  // A reference into the StageRun: the journal must live as long as the action can still be
  // committed or rolled back.
  std::vector<std::wstring>& journal_;
};

struct StageRun {
  unsigned result;
  std::vector<std::wstring> journal;
  // Handed out with the result because the tests read the recorded messages after runList has
  // returned.
  std::unique_ptr<TestPackage> package;
};

// The probes refer to run.journal, so run is declared before the list and outlives it. The session
// ends with this function, while the package moves on to the caller.
StageRun runList(const std::vector<Step>& steps) {
  StageRun run{0, {}, std::make_unique<TestPackage>()};
  ActionList list;
  for (const Step& s : steps) list.push_back(std::make_unique<ProbeAction>(s, run.journal));
  vmsi session(run.package->session(), false);
  run.result = executeList(session, list);
  return run;
}

TEST(ActionEngine, EmptyListSucceedsSilently) {
  StageRun run = runList({});
  EXPECT_EQ(run.result, 0u);
  EXPECT_TRUE(run.package->messages().empty());
}

// Each row reads text, critical, fails. "two" fails without being critical, so "three" is still
// committed, nothing is rolled back and the stage returns 0.
TEST(ActionEngine, NonCriticalFailureWarnsAndTheStageGoesOn) {
  StageRun run = runList({{L"one", true, false}, {L"two", false, true}, {L"three", true, false}});
  EXPECT_EQ(run.result, 0u);
  EXPECT_EQ(run.journal, (std::vector<std::wstring>{L"commit one", L"commit two", L"commit three"}));
  const auto warnings = run.package->texts(INSTALLMESSAGE_WARNING);
  ASSERT_EQ(warnings.size(), 1u);
  // rfind with position 0 yields 0 just when the text starts with the given prefix. The prefix
  // ends before the line number, so moving ProbeAction does not disturb it.
  EXPECT_EQ(warnings[0].rfind(L"Non-critical action 'two' failed:\nprobe failed\n   at (ProbeAction::Commit line ", 0), 0u);
  EXPECT_TRUE(run.package->texts(INSTALLMESSAGE_ERROR).empty());
}

// "two" is critical and fails: "three" is never committed, and the rollback covers "one" but not
// "two" itself, whose commit did not complete. 1603 is the installer's ERROR_INSTALL_FAILURE.
TEST(ActionEngine, CriticalFailureStopsRollsBackEarlierActionsAndFails) {
  StageRun run = runList({{L"one", true, false}, {L"two", true, true}, {L"three", true, false}});
  EXPECT_EQ(run.result, 1603u);
  EXPECT_EQ(run.journal, (std::vector<std::wstring>{L"commit one", L"commit two", L"rollback one"}));
  const auto errors = run.package->texts(INSTALLMESSAGE_ERROR);
  ASSERT_EQ(errors.size(), 1u);
  const std::wstring tail = L"\n   at Execute action two(executeList line 270)";
  EXPECT_EQ(errors[0].substr(errors[0].size() - tail.size()), tail) << errors[0];
  EXPECT_EQ(errors[0].rfind(L"Critical action 'two' failed:\nprobe failed", 0), 0u);
  // Without an action template the installer shows the data record field by field.
  const auto data = run.package->texts(INSTALLMESSAGE_ACTIONDATA);
  ASSERT_EQ(data.size(), 1u);
  EXPECT_NE(data[0].find(L"1: Rollback action:one "), std::wstring::npos) << data[0];
  // Two commits were attempted and one action was rolled back, yet a single progress message is
  // expected.
  EXPECT_EQ(run.package->texts(INSTALLMESSAGE_PROGRESS).size(), 1u);
}

// Rollback runs in reverse order of the commits. The failure while undoing "two" becomes a warning
// and does not keep "one" from being undone; the result stays 1603 because of "three".
TEST(ActionEngine, AFailedRollbackWarnsAndTheOthersAreStillRolledBack) {
  StageRun run = runList({{L"one", true, false}, {L"two", true, false, true}, {L"three", true, true}});
  EXPECT_EQ(run.result, 1603u);
  EXPECT_EQ(run.journal, (std::vector<std::wstring>{L"commit one", L"commit two", L"commit three", L"rollback two",
                                                    L"rollback one"}));
  const auto warnings = run.package->texts(INSTALLMESSAGE_WARNING);
  ASSERT_EQ(warnings.size(), 1u);
  // The probe's own line may be any number, but the line inside executeList is fixed. regex_match
  // demands the whole text, so additional trace entries would fail the test as well.
  const std::wregex expected(
      L"Error in rollback action two: undo failed\n   at \\(ProbeAction::Rollback line \\d+\\)"
      L"\n   at Rollback action two\\(executeList line 304\\)");
  EXPECT_TRUE(std::regex_match(warnings[0], expected)) << warnings[0];
}

// With no earlier action there is nothing to undo, so no action data record may be sent either.
TEST(ActionEngine, CriticalFailureOfTheFirstActionRollsNothingBack) {
  StageRun run = runList({{L"one", true, true}, {L"two", true, false}});
  EXPECT_EQ(run.result, 1603u);
  EXPECT_EQ(run.journal, std::vector<std::wstring>{L"commit one"});
  EXPECT_TRUE(run.package->texts(INSTALLMESSAGE_ACTIONDATA).empty());
}

TEST(ActionEngine, StartAndEndLinesCarryTheLocalTime) {
  StageRun run = runList({{L"Updating configuration", true, false}});
  const auto lines = run.package->texts(INSTALLMESSAGE_INFO);
  // One successful action gives exactly three info lines, in the order start, success, end.
  ASSERT_EQ(lines.size(), 3u);
  const std::wregex start(L"Tevra custom action start \\d\\d:\\d\\d:\\d\\d: Updating configuration");
  const std::wregex end(L"Tevra custom action ended \\d\\d:\\d\\d:\\d\\d: Updating configuration");
  EXPECT_TRUE(std::regex_match(lines[0], start)) << lines[0];
  EXPECT_EQ(lines[1], L"Action 'Updating configuration' finished successfully");
  EXPECT_TRUE(std::regex_match(lines[2], end)) << lines[2];
}

// A progress text may carry a password: every line and message shows the text masked.
TEST(ActionEngine, EveryTextShowsTheActionsTextMasked) {
  // Masking replaces the value up to the next blank, so " now" stays readable behind the star.
  const std::wstring secret = L"Set db -password=s3cret now", masked = L"Set db -password=* now";
  const struct {
    std::vector<Step> steps;
    INSTALLMESSAGE kind;
    std::wstring expected;
  } cases[] = {
      {{{secret.c_str(), true, false}}, INSTALLMESSAGE_INFO, L"Action '" + masked + L"' finished successfully"},
      {{{secret.c_str(), true, false}}, INSTALLMESSAGE_INFO, L"Tevra custom action start "},
      {{{secret.c_str(), true, false}}, INSTALLMESSAGE_INFO, L"Tevra custom action ended "},
      {{{secret.c_str(), false, true}}, INSTALLMESSAGE_WARNING, L"Non-critical action '" + masked + L"' failed:"},
      {{{secret.c_str(), true, true}}, INSTALLMESSAGE_ERROR, L"\n   at Execute action " + masked + L"(executeList line 270)"},
      {{{secret.c_str(), true, false}, {L"two", true, true}}, INSTALLMESSAGE_ACTIONDATA, L"Rollback action:" + masked},
      {{{secret.c_str(), true, false, true}, {L"two", true, true}}, INSTALLMESSAGE_WARNING,
       L"Error in rollback action " + masked + L": undo failed"},
  };
  for (const auto& c : cases) {
    StageRun run = runList(c.steps);
    const auto texts = run.package->texts(c.kind);
    // The start and end lines contain the time, so their rows hold just the fixed beginning. For
    // info messages the masked text is therefore looked for separately, within the same message.
    const bool shown = std::any_of(texts.begin(), texts.end(), [&](const std::wstring& text) {
      return text.find(c.expected) != std::wstring::npos && (c.kind != INSTALLMESSAGE_INFO || text.find(masked) != std::wstring::npos);
    });
    EXPECT_TRUE(shown) << cstr(c.expected, CP_ACP);
    // The raw password is searched in messages of every kind, not just in the kind this case is
    // about.
    for (const auto& message : run.package->messages())
      EXPECT_EQ(message.text.find(L"s3cret"), std::wstring::npos) << cstr(message.text, CP_ACP);
  }
}

TEST(ActionFactory, UnknownAndMissingTypesAreRejected) {
  struct Case {
    const wchar_t* type;
    const wchar_t* message;
  } cases[] = {
      {L"cmd", L"Unable create CustomAction Provider cmd"},
      {L"", L"Unable create CustomAction Provider "},
      {L"WriteRegistryDword", L"Unable create CustomAction Provider WriteRegistryDword"},
  };
  // Type names are matched exactly: "WriteRegistryDword" is refused although "WriteRegistryDWORD"
  // exists. Returning from CreateAction at all counts as a failure.
  for (const Case& c : cases) {
    try {
      Action::CreateAction(c.type, L"", L"t", true);
      ADD_FAILURE() << "created";
    } catch (const vexception& e) {
      EXPECT_EQ(e.message(), c.message);
      EXPECT_EQ(e.trace().at(0).function, "Action::CreateAction");
      EXPECT_EQ(e.trace().at(0).line, 248);
    }
  }
}

// The same valid parameters are used twice, so the last argument alone decides what isCritical
// returns.
TEST(ActionFactory, SetsTheCriticalFlagFromTheList) {
  EXPECT_FALSE(Action::CreateAction(L"WriteRegistryDWORD", L"LM,SOFTWARE\\x,v,1", L"t", false)->isCritical());
  EXPECT_TRUE(Action::CreateAction(L"WriteRegistryDWORD", L"LM,SOFTWARE\\x,v,1", L"t", true)->isCritical());
}

}  // namespace
