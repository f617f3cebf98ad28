// The "CmdSystem" action's parameters: exactly one piece, the command line.
#include <windows.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "actions/CmdSystemAction.h"
#include "process/text/CommandDisplay.h"
#include "runtime/Strings.h"
#include "runtime/vexception.h"

namespace {

// Drives Action::CreateAction with the type name CmdSystem and checks that a parameter text
// holding exactly one non-empty piece becomes the action's command line, while none or several end
// in a vexception that carries the text and its place of origin.
TEST(CmdSystemAction, OnePieceIsTheCommandLine) {
  // Only commas separate pieces and empty ones do not count: ",,prog.exe,," leaves prog.exe, and
  // the blanks of "cmd.exe /c echo x" stay inside one piece.
  const struct {
    std::wstring parameters, commandLine;
  } cases[] = {{L"a", L"a"}, {L"cmd.exe /c echo x", L"cmd.exe /c echo x"}, {L",,prog.exe,,", L"prog.exe"}};
  for (const auto& c : cases) {
    const std::unique_ptr<Action> action = Action::CreateAction(L"CmdSystem", c.parameters, L"As system", false);
    const CmdSystemAction* cmd = dynamic_cast<const CmdSystemAction*>(action.get());
    ASSERT_NE(cmd, nullptr) << cstr(c.parameters, CP_ACP);
    EXPECT_EQ(cmd->commandLine(), c.commandLine);
    EXPECT_EQ(action->getText(), L"As system");
    EXPECT_FALSE(action->isCritical());
  }
}

TEST(CmdSystemAction, OtherPieceCountsAreRefused) {
  for (const wchar_t* parameters : {L"a,b", L"", L",,,", L"prog.exe,C:\\work"}) {
    try {
      Action::CreateAction(L"CmdSystem", parameters, L"text", true);
      ADD_FAILURE() << "created from " << cstr(parameters, CP_ACP);
    } catch (const vexception& e) {
      EXPECT_EQ(e.message(), L"Invalid arguments on call CreateAction:" + commandParametersDisplayForm(parameters));
      EXPECT_EQ(e.trace().at(0).function, "CmdSystemAction::CreateAction");
    }
  }
}

}  // namespace
