// Command resolution with the interpreters of the panel's management service: the substitute
// serves the shared client's pipe "kdxpipe" while a test runs.
#include <windows.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "ConfigurationValues.h"
#include "process/CommandResolution.h"
#include "runtime/vexception.h"
#include "support/ManagementService.h"
#include "support/Scratch.h"
#include "support/TestFiles.h"

namespace {

// Each test writes small scripts into a scratch folder, starts the substitute with the components
// it should know, and compares the command line from resolveCommand or commandForFile with the
// quoted interpreter, the quoted script and the arguments. serve() runs before the first
// resolution, because the interpreter folders come from the service's answers. The substitute
// notes its requests in a file of the same folder, through which some tests check what was asked
// and in which order.
std::wstring q(const std::wstring& text) { return L"\"" + text + L"\""; }
// Each wide character is cut to one byte, so the result is exact for ASCII text only.
std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// Two handlers are needed because a vexception is not caught as a std::exception. The prefix keeps
// the kinds apart: an interpreter that is not installed arrives without it, an error of the
// service with it. A body that throws nothing gives a text that matches none of the expected
// messages.
std::string failureText(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    return e.what();
  } catch (const vexception& e) {
    return "vexception: " + narrow(e.message());
  }
  return "(no failure)";
}

class Interpreters : public ::testing::Test {
 protected:
  // The substitute on the default pipe, with the panel root and the options given.
  void serve(const std::wstring& options) {
    // With no value of this name configured the client stays on its default pipe, the one served
    // below.
    values_.remove(L"kdxpipe");
    service_ = std::make_unique<ManagementService>(L"--setting PRODUCT_ROOT_D=C:\\Panel --record \"" + record() +
                                                       L"\" " + options,
                                                   L"kdxpipe");
  }
  std::wstring record() const { return folder / L"requests.txt"; }
  std::wstring script(const std::wstring& name, const std::string& content) const {
    writeTestFile(folder / name, content);
    return folder / name;
  }

  // Members are destroyed in reverse order, so the folder outlives the service that records into
  // it.
  ScratchFolder folder;

 private:
  ConfigurationValues values_;
  std::unique_ptr<ManagementService> service_;
};

TEST_F(Interpreters, PhpRunsWithThePanelEngineOrThePhpComponent) {
  serve(L"--component php=C:\\PHP");
  const std::wstring job = script(L"job.php", "<?php echo 1;\n");
  // One blank from the form, one that the caller puts before each argument.
  EXPECT_EQ(resolveCommand(job, L" -a", L"", false, true),
            q(L"C:\\Panel\\admin\\engine\\php.exe") + L" -q " + q(job) + L"  -a");
  // With the last argument false the interpreter comes from the php component instead of the
  // panel's engine, and -q is left out.
  EXPECT_EQ(resolveCommand(job, L" -a", L"", false, false), q(L"C:\\PHP\\php.exe") + L" " + q(job) + L"  -a");
  // "<?php" makes a PHP script of any file.
  const std::wstring text = script(L"task.txt", "\r\n<?php\r\n");
  // The marker is found behind an empty first line and despite the .txt extension. Without
  // arguments the command still ends in the blank of the form.
  EXPECT_EQ(commandForFile(text, L"", false, true), q(L"C:\\Panel\\admin\\engine\\php.exe") + L" -q " + q(text) + L" ");
  // Three resolutions make three requests: the panel root for the engine, the component for the
  // second call, and the root again, so the first answer is not reused.
  EXPECT_EQ(testFileLines(record()), (std::vector<std::string>{"getString PRODUCT_ROOT_D", "componentInfo php 2",
                                                                "getString PRODUCT_ROOT_D"}));
}

TEST_F(Interpreters, PerlAndPythonByInterpreterLineOrExtension) {
  // One folder ends in a backslash and the other does not; both must give a path with single
  // separators. Perl is expected in a bin folder below its component, Python directly in it.
  serve(L"--component perl=C:\\Perl\\ --component python=C:\\Python");
  // A name without extension leaves only the first line to go by. The -w in that line does not
  // reach the command.
  const std::wstring perl = script(L"report", "#!/usr/bin/perl -w\nprint 1;\n");
  EXPECT_EQ(resolveCommand(perl, L" x", L"", false, true), q(L"C:\\Perl\\bin\\perl.exe") + L" " + q(perl) + L"  x");
  const std::wstring python = script(L"tool.py", "print(1)\n");
  EXPECT_EQ(commandForFile(python, L"", false, true), q(L"C:\\Python\\python.exe") + L" " + q(python) + L" ");
  const std::wstring module = script(L"lib.pm", "1;\n");
  EXPECT_EQ(commandForFile(module, L"", false, true), q(L"C:\\Perl\\bin\\perl.exe") + L" " + q(module) + L" ");
}

TEST_F(Interpreters, ComponentsThatAreNotInstalled) {
  // Perl and PHP are known with an empty folder, while Python is not mentioned at all. Both count
  // as not installed.
  serve(L"--component perl= --component php=");
  const std::wstring perl = script(L"report", "#!/usr/bin/perl -w\n");
  const std::wstring python = script(L"tool.py", "print(1)\n");
  const std::wstring php = script(L"page.php", "<?php\n");
  struct Case {
    std::function<void()> call;
    std::wstring message;
  } cases[] = {
      {[&] { commandForFile(perl, L"", false, true); }, L"Unable to start (" + perl + L"): Perl is not installed"},
      {[&] { commandForFile(python, L"", false, true); }, L"Unable to start (" + python + L"): Python is not installed"},
      {[&] { commandForFile(php, L"", false, false); }, L"Unable to start (" + php + L"): PHP is not installed"},
      // The search reports what the one entry it found failed with.
      {[&] { resolveCommand(perl, L"", L"", false, true); }, L"Unable to start (" + perl + L"): Perl is not installed"},
  };
  for (const Case& c : cases) EXPECT_EQ(failureText(c.call), narrow(c.message));
  // The first case asks for the perl component straight away, with no earlier request for the
  // panel root.
  EXPECT_EQ(testFileLines(record()).front(), "componentInfo perl 2");
}

TEST_F(Interpreters, AServiceErrorIsNoReasonToTryTheNextEntry) {
  serve(L"--error \"Service is stopping\"");
  const std::wstring perl = script(L"report.pl", "print 1;\n");
  // The name is given without its extension, so the search has to find report.pl by itself. The
  // service's own message comes out, with no "Unable to start" around it.
  EXPECT_EQ(failureText([&] { resolveCommand(folder / L"report", L"", L"", false, true); }),
            "vexception: Service is stopping");
}

}  // namespace
