/*
 * Holds the table of action type rules against the factory. For each rule it creates actions from
 * 0 to 7 pieces and requires that creation succeeds exactly when the rule accepts that count, so a
 * rule and its creator cannot drift apart unnoticed. Names are then checked in both places.
 */
#include <gtest/gtest.h>

#include "actions/Action.h"
#include "actions/text/ActionTypes.h"
#include "runtime/vexception.h"

namespace {

// Pieces that each type's creator takes apart from their count: only the count decides.
std::wstring parametersOf(const ActionTypeRule& rule, size_t count) {
  // Two types also get a fitting first piece, so that the count alone decides: three pieces for
  // writeRegistryDWORD give "LM,piece1,piece2".
  std::wstring parameters;
  for (size_t n = 0; n < count; ++n) {
    std::wstring piece = L"piece" + std::to_wstring(n);
    if (n == 0 && rule.id == ActionTypeId::writeRegistryDWORD) piece = L"LM";
    if (n == 0 && rule.id == ActionTypeId::fixTemplateFile) piece = L"a.tpl";
    parameters += (n ? L"," : L"") + piece;
  }
  return parameters;
}

TEST(ActionTypeRules, EveryCreatorAcceptsExactlyThePieceCountsOfItsRule) {
  for (const ActionTypeRule& rule : kActionTypeRules) {
    for (size_t count = 0; count <= 7; ++count) {
      const std::wstring parameters = parametersOf(rule, count);
      SCOPED_TRACE(std::wstring(rule.name) + L" with " + parameters);
      try {
        EXPECT_NE(Action::CreateAction(rule.name, parameters, L"t", true), nullptr);
        EXPECT_TRUE(rule.accepts(count));
      } catch (const vexception& e) {
        EXPECT_FALSE(rule.accepts(count)) << e.message().c_str();
        // An exception for another reason must not pass as a refused count.
        EXPECT_EQ(e.message().rfind(L"Invalid arguments on call", 0), 0u) << e.message().c_str();
      }
    }
  }
}

TEST(ActionTypeRules, NamesAreTheFactorysAndOthersAreUnknown) {
  // Compares addresses: the lookup returns the table's own entry, not a copy.
  for (const ActionTypeRule& rule : kActionTypeRules) EXPECT_EQ(findActionTypeRule(rule.name), &rule);
  for (const wchar_t* name : {L"cmd", L"GroupAction", L"", L"Cmd "}) {
    EXPECT_EQ(findActionTypeRule(name), nullptr);
    try {
      Action::CreateAction(name, L"x", L"t", true);
      ADD_FAILURE() << "created an action of type " << name;
    } catch (const vexception& e) {
      EXPECT_EQ(e.message(), std::wstring(L"Unable create CustomAction Provider ") + name);
    }
  }
}

}  // namespace
