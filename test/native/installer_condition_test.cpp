#include <gtest/gtest.h>

#include "actions/text/InstallerCondition.h"

namespace {

TEST(InstallerCondition, ReadsTheInstallersSyntax) {
  const wchar_t* const cases[] = {
      L"1",
      L"NOT Installed",
      L"not installed",
      L"Installed AND NOT REMOVE~=\"ALL\"",
      L"REMOVE~=\"ALL\" AND NOT UPGRADINGPRODUCTCODE",
      L"(A OR B) AND (C XOR D) EQV E IMP F",
      L"VersionNT >= 600",
      L"VersionNT64",
      L"%PATH >< \"C:\\Windows\"",
      L"$Main=3 OR ?Main=2 OR &Feature=3 OR !Feature<>2",
      L"A<<\"x\" AND A>>\"y\" AND A~><\"z\" AND A~<<\"Q\" AND A~>>\"q\" AND A<=B AND A<B AND A>B",
      L"X = -1",
      L"Prop.With.Dots_1",
      L"\"\"",
      L"  Installed  ",
      L"NOT NOT Installed",
      L"((Installed))",
      L"  A  =  \"x\"  ",
      L"A = \"a\tb\"",
  };
  for (const wchar_t* condition : cases) {
    const ConditionSyntaxError error = conditionSyntaxError(condition);
    EXPECT_TRUE(error.problem.empty()) << condition;
  }
}

TEST(InstallerCondition, SaysWhereAConditionLeavesTheSyntax) {
  struct Case {
    const wchar_t* condition;
    size_t position;
    const wchar_t* problemPart;
  } cases[] = {
      {L"NOT Installed AND", 18, L"the condition ends where a value"},
      {L"Installed AND", 14, L"the condition ends where a value"},
      {L"(A OR B", 8, L"the \"(\" at character 1 is not closed by \")\""},
      {L"A OR B)", 7, L"\")\" cannot follow a complete condition"},
      {L"A = \"x", 5, L"is not closed by another \""},
      {L"Installed REMOVE", 11, L"\"REMOVE\" cannot follow a complete condition"},
      {L"A == B", 4, L"\"=\" is no value"},
      {L"A ~ B", 3, L"\"~\" must be followed by a comparison operator"},
      {L"$ = 3", 1, L"\"$\" must be followed by a name"},
      {L"9O", 1, L"\"9O\" is neither a number nor a property name"},
      {L"A AND OR B", 7, L"the operator OR stands where a value was expected"},
      {L"A = B = C", 7, L"\"=\" cannot follow a complete condition"},
      {L"NOT", 4, L"the condition ends where a value"},
      {L"A # B", 3, L"\"#\" cannot follow"},
      // The installer takes only the space as a blank: a tab or a line break is no part of the syntax.
      {L"A\t= \"x\"", 2, L"cannot follow a complete condition"},
      {L"NOT Installed\r\n", 14, L"cannot follow a complete condition"},
      {L"NOT\tInstalled", 4, L"is no value"},
      {L"\t", 1, L"is no value"},
  };
  for (const Case& c : cases) {
    const ConditionSyntaxError error = conditionSyntaxError(c.condition);
    EXPECT_EQ(error.position, c.position) << c.condition;
    EXPECT_NE(error.problem.find(c.problemPart), std::wstring::npos) << c.condition << ": " << error.problem;
  }
}

TEST(InstallerCondition, DeepNestingIsRefusedNotFollowed) {
  struct Case {
    std::wstring condition;
    bool reads;
  } cases[] = {
      {std::wstring(200, L'(') + L"1" + std::wstring(200, L')'), true},
      {std::wstring(201, L'(') + L"1" + std::wstring(201, L')'), false},
      {std::wstring(100000, L'('), false},
      {[] { std::wstring c; for (int n = 0; n < 100000; ++n) c += L"NOT "; return c + L"1"; }(), false},
  };
  for (const Case& c : cases) {
    const ConditionSyntaxError error = conditionSyntaxError(c.condition);
    EXPECT_EQ(error.problem.empty(), c.reads) << c.condition.size();
    if (!c.reads) EXPECT_NE(error.problem.find(L"nests more than 200"), std::wstring::npos) << c.condition.size();
    EXPECT_EQ(conditionTruth(c.condition, {}), c.reads ? ConditionTruth::isTrue : ConditionTruth::unknown);
  }
}

TEST(InstallerCondition, BlanksAloneAreNoCondition) {
  for (const wchar_t* condition : {L"", L" ", L"   "}) EXPECT_TRUE(conditionSyntaxError(condition).problem.empty());
}

TEST(InstallerCondition, TellsWhatTheKnownPropertiesDecide) {
  const std::vector<std::pair<std::wstring, std::wstring>> uninstall = {{L"Installed", L"00:00:00"},
                                                                        {L"REMOVE", L"ALL"}};
  const std::vector<std::pair<std::wstring, std::wstring>> firstInstall = {{L"Installed", L""}, {L"REMOVE", L""}};
  struct Case {
    const wchar_t* condition;
    ConditionTruth onUninstall, onFirstInstall;
  } cases[] = {
      {L"1", ConditionTruth::isTrue, ConditionTruth::isTrue},
      {L"0", ConditionTruth::isFalse, ConditionTruth::isFalse},
      {L"NOT Installed", ConditionTruth::isFalse, ConditionTruth::isTrue},
      {L"Installed", ConditionTruth::isTrue, ConditionTruth::isFalse},
      {L"Installed AND NOT REMOVE~=\"ALL\"", ConditionTruth::isFalse, ConditionTruth::isFalse},
      {L"Installed AND NOT REMOVE=\"all\"", ConditionTruth::isTrue, ConditionTruth::isFalse},
      {L"REMOVE~=\"ALL\"", ConditionTruth::isTrue, ConditionTruth::isFalse},
      {L"REMOVE<>\"ALL\"", ConditionTruth::isFalse, ConditionTruth::isTrue},
      {L"REMOVE><\"LL\"", ConditionTruth::isTrue, ConditionTruth::isFalse},
      {L"REMOVE<<\"AL\" AND REMOVE>>\"LL\"", ConditionTruth::isTrue, ConditionTruth::isFalse},
      {L"WIX_UPGRADE_DETECTED", ConditionTruth::unknown, ConditionTruth::unknown},
      {L"NOT Installed OR WIX_UPGRADE_DETECTED", ConditionTruth::unknown, ConditionTruth::isTrue},
      {L"Installed OR WIX_UPGRADE_DETECTED", ConditionTruth::isTrue, ConditionTruth::unknown},
      {L"Installed XOR REMOVE", ConditionTruth::isFalse, ConditionTruth::isFalse},
      {L"Installed EQV REMOVE", ConditionTruth::isTrue, ConditionTruth::isTrue},
      {L"Installed IMP REMOVE~=\"ALL\"", ConditionTruth::isTrue, ConditionTruth::isTrue},
      {L"NOT Installed AND", ConditionTruth::unknown, ConditionTruth::unknown},
      // NOT binds tighter than AND, AND tighter than OR.
      {L"NOT Installed OR REMOVE", ConditionTruth::isTrue, ConditionTruth::isTrue},
      {L"NOT (Installed OR REMOVE)", ConditionTruth::isFalse, ConditionTruth::isTrue},
      {L"1 OR 0 AND 0", ConditionTruth::isTrue, ConditionTruth::isTrue},
      {L"(1 OR 0) AND 0", ConditionTruth::isFalse, ConditionTruth::isFalse},
      {L"$Main=2", ConditionTruth::unknown, ConditionTruth::unknown},
      {L"10 > 9 AND \"10\" < \"9\"", ConditionTruth::isTrue, ConditionTruth::isTrue},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(conditionTruth(c.condition, uninstall), c.onUninstall) << c.condition;
    EXPECT_EQ(conditionTruth(c.condition, firstInstall), c.onFirstInstall) << c.condition;
  }
}

// Alone, a property holds when it has a value, "0" too; compared, a whole number is a number.
TEST(InstallerCondition, APropertyAloneHoldsWhenItHasAValue) {
  const std::vector<std::pair<std::wstring, std::wstring>> known = {{L"ZERO", L"0"}, {L"ONE", L"1"}, {L"EMPTY", L""}};
  struct Case {
    const wchar_t* condition;
    ConditionTruth truth;
  } cases[] = {
      {L"ZERO", ConditionTruth::isTrue},
      {L"NOT ZERO", ConditionTruth::isFalse},
      {L"(ZERO) AND ONE", ConditionTruth::isTrue},
      {L"ZERO = 0", ConditionTruth::isTrue},
      {L"ZERO < ONE", ConditionTruth::isTrue},
      {L"EMPTY", ConditionTruth::isFalse},
      {L"NOT EMPTY", ConditionTruth::isTrue},
      {L"0", ConditionTruth::isFalse},
      {L"NOT 0", ConditionTruth::isTrue},
  };
  for (const Case& c : cases) EXPECT_EQ(conditionTruth(c.condition, known), c.truth) << c.condition;
}

}  // namespace
