#include <windows.h>
#include <gtest/gtest.h>

#include "entry/StageToken.h"
#include "support/TestPackage.h"

extern "C" UINT __stdcall PrepareTevraCustomActions(MSIHANDLE handle);

namespace {

class FixedToken : public StageTokenCheck {
 public:
  explicit FixedToken(bool elevated) : elevated_(elevated), previous_(setStageTokenCheck(this)) {}
  ~FixedToken() override { setStageTokenCheck(previous_); }
  bool elevated() override { return elevated_; }

 private:
  bool elevated_;
  StageTokenCheck* previous_;
};

std::vector<std::wstring> warnedStages(const TestPackage& package) {
  std::vector<std::wstring> stages;
  for (const std::wstring& line : package.texts(INSTALLMESSAGE_INFO)) {
    const std::wstring start = L"Warning: the stage '";
    if (line.compare(0, start.size(), start) == 0) stages.push_back(line.substr(start.size(), line.find(L'\'', start.size()) - start.size()));
  }
  return stages;
}

TEST(StageToken, ThePreparationWarnsOfImmediateStagesWithActionsOnATokenThatIsNotElevated) {
  const CustomActionRow preinstall{L"preinstall", L"1", L"Cmd", L"x", L"before", 1, 0};
  const CustomActionRow postinstall{L"postinstall", L"1", L"Cmd", L"x", L"after", 1, 0};
  const CustomActionRow normal{L"normal", L"1", L"Cmd", L"x", L"deferred", 1, 0};
  const CustomActionRow skipped{L"preinstall", L"0", L"Cmd", L"x", L"never", 1, 0};
  struct Case {
    const char* name;
    CustomActionRows rows;
    bool elevated;
    std::vector<std::wstring> warned;
  } cases[] = {
      {"both immediate stages, not elevated", {preinstall, postinstall, normal}, false, {L"preinstall", L"postinstall"}},
      {"pre-installation only", {preinstall, normal}, false, {L"preinstall"}},
      {"post-installation only", {postinstall}, false, {L"postinstall"}},
      {"deferred stages only", {normal}, false, {}},
      {"a row whose condition is false", {skipped, normal}, false, {}},
      {"elevated", {preinstall, postinstall}, true, {}},
  };
  for (const Case& c : cases) {
    const FixedToken token(c.elevated);
    TestPackage package(Properties{}, c.rows);
    EXPECT_EQ(PrepareTevraCustomActions(package.session()), 0u) << c.name;
    EXPECT_EQ(warnedStages(package), c.warned) << c.name;
  }
}

TEST(StageToken, TheWarningSaysWhatFailsAndWhatToDo) {
  const FixedToken token(false);
  TestPackage package(Properties{}, CustomActionRows{{L"preinstall", L"1", L"Cmd", L"x", L"before", 1, 0}});
  EXPECT_EQ(PrepareTevraCustomActions(package.session()), 0u);
  const std::wstring log = package.infoLog();
  EXPECT_NE(log.find(L"Warning: the stage 'preinstall' runs with the installing user's token, which is not elevated"),
            std::wstring::npos)
      << log;
  EXPECT_NE(log.find(L"Start the package elevated, or move such rows to the stage 'normal' or 'precommit'."),
            std::wstring::npos);
}

// Wine's user is an administrator without UAC: the system's answer is "elevated".
TEST(StageToken, TheSystemsCheckFindsTheTestsTokenElevated) { EXPECT_TRUE(stageTokenCheck().elevated()); }

}  // namespace
