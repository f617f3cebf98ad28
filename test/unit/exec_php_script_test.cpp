// The parameters of "ExecPHPScript": the script, then one argument per piece.
#include <windows.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "actions/ExecPHPScriptAction.h"
#include "runtime/vexception.h"

namespace {

TEST(ExecPHPScriptParameters, TheScriptAndItsArguments) {
  using Arguments = std::vector<std::wstring>;
  // Pieces are split at commas alone: ",,a.php,, x ,," leaves "a.php" and " x ", so the first
  // non-empty piece becomes the script, and "-password secret" stays one argument despite its
  // space.
  struct Case {
    std::wstring parameters;
    std::wstring script;
    Arguments arguments;
  } cases[] = {
      {L"admin\\bin\\setup.php", L"admin\\bin\\setup.php", {}},
      {L"admin\\bin\\setup.php,--mode=upgrade,-password secret", L"admin\\bin\\setup.php",
       {L"--mode=upgrade", L"-password secret"}},
      // Empty pieces are dropped, nothing is trimmed.
      {L",,a.php,, x ,,", L"a.php", {L" x "}},
  };
  for (const Case& c : cases) {
    const std::unique_ptr<Action> action = Action::CreateAction(L"ExecPHPScript", c.parameters, L"Running", false);
    // The factory returns the base type, so the cast proves that the name picked this class. A
    // null has to end the test here, before it is dereferenced below.
    const auto* php = dynamic_cast<const ExecPHPScriptAction*>(action.get());
    ASSERT_NE(php, nullptr);
    EXPECT_EQ(php->script(), c.script);
    EXPECT_EQ(php->arguments(), c.arguments);
    EXPECT_FALSE(php->isCritical());
    EXPECT_EQ(php->getText(), L"Running");
  }
}

TEST(ExecPHPScriptParameters, NoScriptIsRejected) {
  // Neither text leaves a piece to serve as the script: one is empty, the other is all separators.
  for (const std::wstring parameters : {L"", L",,,"}) {
    try {
      ExecPHPScriptAction::CreateAction(parameters, L"Running");
      ADD_FAILURE() << "accepted " << parameters.size();
    } catch (const vexception& e) {
      EXPECT_EQ(e.message(), L"Invalid arguments on call ExecPHPScriptAction");
      ASSERT_EQ(e.trace().size(), 1u);
      EXPECT_EQ(e.trace()[0].function, "ExecPHPScriptAction::CreateAction");
    }
  }
}

}  // namespace
