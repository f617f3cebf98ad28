// Commits of the "ExecPHPScript" action through an in-process installer session, the
// substitute management service (on the default pipe "kdxpipe") naming a scratch panel root,
// the substitute impersonation service, and the stand-in PHP engine at the root: the command
// line, folder and environment the engine sees, the logged lines, and exit codes.
#include <windows.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ImpersonationTestSupport.h"
#include "runtime/Strings.h"
#include "support/ActionCommit.h"
#include "support/ChildProbe.h"
#include "support/ManagementService.h"
#include "support/TestFiles.h"

namespace {

// What the engine reported of one run: "commandline", "directory" and "env" lines.
using EngineRun = std::map<std::string, std::vector<std::string>>;

// The entries of a child's environment but those that Wine adds to every block it is given.
std::vector<std::string> moduleVariables(const std::vector<std::string>& entries) {
  // rfind with position 0 matches only at the start of an entry. "WINE" drops every variable whose
  // name begins so, such as WINEPREFIX; the other two patterns include the "=" and so drop just
  // those exact names.
  std::vector<std::string> own;
  for (const std::string& entry : entries)
    if (entry.rfind("WINE", 0) != 0 && entry.rfind("SystemDrive=", 0) != 0 && entry.rfind("SystemRoot=", 0) != 0)
      own.push_back(entry);
  return own;
}

// This process's variable, as the engine reports it.
std::string ownVariable(const wchar_t* name) {
  wchar_t value[4096] = L"";
  GetEnvironmentVariableW(name, value, 4096);
  return narrowText(value);
}

class PhpScripts : public ::testing::Test {
 protected:
  PhpScripts() {
    // CopyFileW creates no folders, so the engine's folder has to exist first.
    std::filesystem::create_directories(std::filesystem::path(root_ / L"admin\\engine"));
    CopyFileW(buildProgram(L"tevra_php_engine.exe").c_str(), engine().c_str(), FALSE);
    // With no value set, the client falls back to the pipe name that serve() gives its service.
    values_.remove(L"kdxpipe");
  }

  void serve(const std::wstring& options = L"") { serveRoot(root_.path(), options); }
  void serveRoot(const std::wstring& root, const std::wstring& options = L"") {
    management_ = std::make_unique<ManagementService>(L"--setting \"PRODUCT_ROOT_D=" + root + L"\" " + options,
                                                      L"kdxpipe");
  }
  std::wstring engine() const { return root_ / L"admin\\engine\\php.exe"; }
  std::wstring script(const std::wstring& name, const std::string& content) const {
    writeTestFile(root_ / name, content);
    return root_ / name;
  }
  const std::wstring& root() const { return root_.path(); }

  Committed commit(const std::wstring& parameters) {
    return commitInPackage(L"ExecPHPScript", parameters, L"Running a script");
  }

  // A "run" line opens a new entry and the lines after it fill that entry, so a record has to
  // begin with "run": back() on an empty vector is undefined.
  std::vector<EngineRun> engineRuns() const {
    std::vector<EngineRun> runs;
    for (const std::string& line : testFileLines(root_ / L"admin\\engine\\php-engine-record.txt")) {
      if (line == "run") {
        runs.emplace_back();
        continue;
      }
      // Only the first "=" splits: "env=TEVRA_INTERNAL_PHP_EXEC=1" gives the key "env" and the
      // value "TEVRA_INTERNAL_PHP_EXEC=1".
      const size_t equals = line.find('=');
      runs.back()[line.substr(0, equals)].push_back(line.substr(equals + 1));
    }
    return runs;
  }

  SubstituteService impersonation;

 private:
  ScratchFolder root_;
  ConfigurationValues values_;
  std::unique_ptr<ManagementService> management_;
};

TEST_F(PhpScripts, RunsWithThePanelEngineInItsFolderWithItsVariables) {
  serve();
  const std::wstring setup = script(L"admin\\bin\\setup.php", "<?php\n#out one\n#out two\n");
  const Committed run = commit(L"admin\\bin\\setup.php,--mode=upgrade,-password secret");
  EXPECT_EQ(run.fullText, L"");
  const std::wstring php = engine();
  // The display form ends at the marker: no "'" follows it, so the rest of the line goes.
  const std::wstring shown = L"Execute PHP script '" + php + L" -q " + setup + L" \"--mode=upgrade\" \"\\\"-password *'";
  EXPECT_EQ(run.info, (Lines{shown, L"Output:", L"one", L"two"}));
  for (const std::wstring& line : run.info) EXPECT_EQ(line.find(L"secret"), std::wstring::npos);

  const std::vector<EngineRun> runs = engineRuns();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].at("commandline"),
            std::vector<std::string>{narrowText(L"\"" + php + L"\" -q \"" + setup +
                                                L"\"  \"--mode=upgrade\" \"-password secret\"")});
  EXPECT_EQ(runs[0].at("directory"), std::vector<std::string>{narrowText(root() + L"\\admin\\bin")});
  EXPECT_EQ(moduleVariables(runs[0].at("env")),
            (std::vector<std::string>{"TEMP=" + ownVariable(L"TEMP"), "TEVRA_INTERNAL_PHP_EXEC=1",
                                      "TMP=" + ownVariable(L"TMP"), "WINDIR=" + ownVariable(L"windir")}));
  EXPECT_EQ(impersonation.recorded("sid"), std::vector<std::string>{"S-1-5-18"});
  // The block as sent holds SystemRoot and SystemDrive too (Wine adds its own to every block).
  size_t block = 1;
  for (const wchar_t* name : {L"SYSTEMDRIVE", L"SYSTEMROOT", L"TEMP", L"TMP", L"WINDIR"})
    block += std::wstring(name).size() + ownVariable(name).size() + 2;
  block += std::string("TEVRA_INTERNAL_PHP_EXEC=1").size() + 1;
  EXPECT_EQ(impersonation.recorded("environment"), std::vector<std::string>{std::to_string(block)});
}

TEST_F(PhpScripts, WithoutArgumentsTheLineEndsWithTheQuotedScriptAndABlank) {
  serve();
  const std::wstring task = script(L"admin\\bin\\task.php", "<?php\n");
  EXPECT_EQ(commit(L"admin\\bin\\task.php").fullText, L"");
  const std::vector<EngineRun> runs = engineRuns();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].at("commandline"),
            std::vector<std::string>{narrowText(L"\"" + engine() + L"\" -q \"" + task + L"\" ")});
}

// A script that starts a server which inherits the engine's output, and ends: its lines are
// logged, and the action goes on to the exit code while the server still holds the pipes.
TEST_F(PhpScripts, TheEnginesEndEndsItsOutput) {
  serve();
  script(L"admin\\bin\\serve.php",
         "<?php\n#out first\n#start \"" + narrowText(childProbePath()) + "\" --hold 60000\n#out last\n");
  const Committed run = commit(L"admin\\bin\\serve.php");
  EXPECT_EQ(run.fullText, L"");
  ASSERT_EQ(run.info.size(), 5u);
  EXPECT_EQ(Lines(run.info.begin() + 1, run.info.end()), (Lines{L"Output:", L"first", run.info[3], L"last"}));
  EXPECT_TRUE(grandchildStillRuns(run.info)) << "the action waited for the server to end";
}

TEST_F(PhpScripts, AnyExitCodeButZeroFails) {
  serve();
  // Codes are shown as signed 32-bit numbers, so 0xC0000005 reads -1073741819. 3010, which Windows
  // Installer itself takes as success with a restart pending, is a failure here too.
  struct Case {
    const char* script;
    int code;
    std::wstring output, error;
  } cases[] = {
      {"<?php\n#out partial\n#err broken\n#exit 1\n", 1, L"partial\r\n", L"broken\r\n"},
      {"<?php\n#exit 3010\n", 3010, L"", L""},
      {"<?php\n#exit 0xC0000005\n", -1073741819, L"", L""},
  };
  for (const Case& c : cases) {
    const std::wstring failing = script(L"admin\\bin\\failing.php", c.script);
    const Committed run = commit(L"admin\\bin\\failing.php");
    const std::wstring shown = engine() + L" -q " + failing;
    EXPECT_EQ(run.failure, formatString(L"Execution of PHP script '%s' failed with code = %d. Output: %s\n Stderr: %s\n",
                                        shown, c.code, c.output, c.error));
    // The match stops before the line number, so edits to the action don't break it.
    EXPECT_NE(run.fullText.find(L"\n   at ExecPHPScript(admin\\bin\\failing.php)(ExecPHPScriptAction::Commit line "),
              std::wstring::npos);
    ASSERT_GE(run.info.size(), 2u);
    // The heading is logged even when the script printed nothing, as in the last two cases.
    EXPECT_EQ(run.info[1], L"Output:");
  }
}

TEST_F(PhpScripts, AMissingScriptAndAServiceErrorFailAtTheActionsBoundary) {
  serve();
  const Committed missing = commit(L"admin\\bin\\missing.php");
  EXPECT_EQ(missing.failure, L"'" + root() + L"\\admin\\bin\\missing.php' is not recognized as an internal or "
                                            L"external command, operable program or batch file.");
  EXPECT_NE(missing.fullText.find(L"\n   at ExecPHPScript(admin\\bin\\missing.php)(ExecPHPScriptAction::Commit line "),
            std::wstring::npos);
  // No engine run and no recorded command: the missing script is found before a process is asked
  // for.
  EXPECT_TRUE(engineRuns().empty());
  EXPECT_TRUE(impersonation.recorded("command").empty());
}

// A root that is empty or relative would make the script and the engine relative paths,
// found from the current directory and run as LocalSystem: refused, naming the setting,
// although the current directory holds both.
TEST_F(PhpScripts, ARootThatIsNoAbsolutePathIsRefused) {
  ScratchFolder current;
  for (const std::wstring& root : {std::wstring(), std::wstring(L"relative")}) {
    const std::wstring base = root.empty() ? current.path() : current / root;
    std::filesystem::create_directories(std::filesystem::path(base + L"\\admin\\engine"));
    CopyFileW(buildProgram(L"tevra_php_engine.exe").c_str(), (base + L"\\admin\\engine\\php.exe").c_str(), FALSE);
    writeTestFile(base + L"\\admin\\bin\\setup.php", "<?php\n#out ran\n");
  }
  wchar_t previous[MAX_PATH + 1];
  GetCurrentDirectoryW(MAX_PATH + 1, previous);
  ASSERT_TRUE(SetCurrentDirectoryW(current.path().c_str()));
  for (const wchar_t* root : {L"", L"relative"}) {
    serveRoot(root);
    const Committed run = commit(L"admin\\bin\\setup.php");
    EXPECT_EQ(run.failure, formatString(L"The panel root PRODUCT_ROOT_D (%s) is not an absolute path", root));
    EXPECT_TRUE(run.info.empty()) << narrowText(root);
  }
  SetCurrentDirectoryW(previous);
  EXPECT_TRUE(impersonation.recorded("command").empty());
}

TEST_F(PhpScripts, TheServicesErrorReachesTheAction) {
  serve(L"--error \"No panel here\"");
  const Committed run = commit(L"admin\\bin\\setup.php");
  EXPECT_EQ(run.failure, L"No panel here");
  EXPECT_NE(run.fullText.find(L"\n   at getString(PRODUCT_ROOT_D)(TevraSrvClient::getString line "), std::wstring::npos);
  EXPECT_NE(run.fullText.find(L"\n   at ExecPHPScript(admin\\bin\\setup.php)(ExecPHPScriptAction::Commit line "),
            std::wstring::npos);
  // Without the root the action fails before its first log line, which would show the full paths.
  EXPECT_TRUE(run.info.empty());
}

}  // namespace
