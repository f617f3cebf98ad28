/*
 * Checks the table of action types and the readers of single parameter pieces. A rule is looked up
 * by its id and then asked how many pieces it takes, in words and as a yes or no. The folder and
 * registry root readers get one piece each and answer a piece they cannot use with an empty text
 * or `unknown`.
 */
#include <gtest/gtest.h>

#include "actions/text/ActionTypes.h"

namespace {

TEST(ActionTypeRule, DescribesItsPieceCount) {
  // The rejected count lies just outside the range, above or below it; 40 stands for a rule
  // without an upper bound.
  struct Case {
    ActionTypeId id;
    std::wstring description;
    size_t accepted, rejected;
  } cases[] = {
      {ActionTypeId::cmd, L"1 or 2", 2, 3},
      {ActionTypeId::cmdSystem, L"exactly 1", 1, 2},
      {ActionTypeId::writeRegistryDWORD, L"exactly 4", 4, 3},
      {ActionTypeId::fixIniFile, L"4 or 5", 5, 6},
      {ActionTypeId::fixConfFile, L"3 or 4", 3, 2},
      {ActionTypeId::execPHPScript, L"at least 1", 40, 0},
      {ActionTypeId::fixTemplateFile, L"at least 1", 1, 0},
  };
  for (const Case& c : cases) {
    const ActionTypeRule& rule = actionTypeRule(c.id);
    EXPECT_EQ(rule.id, c.id);
    EXPECT_EQ(rule.describeCount(), c.description) << rule.name;
    EXPECT_TRUE(rule.accepts(c.accepted)) << rule.name;
    EXPECT_FALSE(rule.accepts(c.rejected)) << rule.name;
  }
}

TEST(ActionTypeRule, EveryIdHasItsOwnRow) {
  // Comparing addresses, not contents, also catches two rows that share an id, since the lookup
  // can return only one of them.
  for (size_t n = 0; n < kActionTypeCount; ++n)
    EXPECT_EQ(&actionTypeRule(kActionTypeRules[n].id), &kActionTypeRules[n]);
}

TEST(ActionPieces, TheFolderIsThePieceWithoutItsTrailingSeparators) {
  const struct {
    std::wstring piece, folder;
  } cases[] = {
      {L"C:\\data\\", L"C:\\data"}, {L"C:\\data\\/", L"C:\\data"}, {L"data", L"data"},
      {L"\\", L""},                   {L"\\/\\", L""},                  {L"[INSTALLDIR]", L"[INSTALLDIR]"},
  };
  for (const auto& c : cases) EXPECT_EQ(actionFolder(c.piece), c.folder) << c.piece.c_str();
}

TEST(ActionPieces, TheFolderIsNormalisedSoThatTheBackupIsItsSibling) {
  // A folder that ends up as a drive's root has no sibling and gives an empty text, as does a path
  // that climbs above the root, such as C:\..\data.
  const struct {
    std::wstring piece, folder;
  } cases[] = {
      {L"C:\\data\\.", L"C:\\data"},
      {L"C:\\data\\.\\", L"C:\\data"},
      {L"C:\\data\\sub\\..", L"C:\\data"},
      {L"C:\\\\data\\\\conf", L"C:\\data\\conf"},
      {L"C:/data/./conf/", L"C:\\data\\conf"},
      {L"\\\\server\\share\\data\\.", L"\\\\server\\share\\data"},
      {L"C:\\", L""},
      {L"C:\\data\\..", L""},
      {L"C:\\..\\data", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(actionFolder(c.piece), c.folder) << c.piece.c_str();
}

TEST(ActionPieces, RegistryRootsAreExactlyTheirNames) {
  // The comparison minds case and trims nothing, so "lm" and "LM " with its blank are both
  // unknown.
  const struct {
    std::wstring piece;
    RegistryRoot root;
  } cases[] = {
      {L"LM", RegistryRoot::localMachine}, {L"CR", RegistryRoot::classesRoot}, {L"HKLM", RegistryRoot::unknown},
      {L"lm", RegistryRoot::unknown},      {L"LM ", RegistryRoot::unknown},    {L"", RegistryRoot::unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(registryRoot(c.piece), c.root) << c.piece.c_str();
}

}  // namespace
