// The impersonation client's reading of a child's output against the substitute service:
// the child's end ends the reading also while a process it started holds the pipes, and a
// write of no bytes ends nothing.
#include <windows.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ImpersonationTestSupport.h"
#include "runtime/Strings.h"
#include "srvclient/SIDClient.h"
#include "support/ChildProbe.h"

namespace {

using RunTime::SIDClient;
using RunTime::Sid;

std::vector<std::wstring> linesOf(const std::string& text) {
  std::vector<std::wstring> lines;
  std::string line;
  for (const char c : text + "\n") {
    if (c != '\r' && c != '\n') {
      line += c;
    } else if (!line.empty()) {
      lines.push_back(wstr(line, CP_ACP));
      line.clear();
    }
  }
  return lines;
}

TEST(ImpersonationOutput, TheChildsEndEndsTheReading) {
  struct Case {
    const char* name;
    std::wstring arguments;
    std::string output, error;
    bool grandchild;
  } cases[] = {
      {"a grandchild holds both pipes", grandchildArguments(L"first", L"last") + L" --err oops", "", "oops", true},
      {"a write of no bytes", L"--out before --empty-write --out after --err e --empty-write", "beforeafter", "e",
       false},
  };
  for (const Case& c : cases) {
    SubstituteService service;
    SIDClient client;
    const VHandle process(client.execute(Sid::localSystem(), false, L"", childCommand(c.arguments), L"C:\\", L"",
                                         false, false, false, true, false));
    client.closeInput();
    std::string output, error;
    OutputSink sink;
    EXPECT_TRUE(client.readOutput(output, error, sink, nullptr, INFINITE, process.get())) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_EQ(sink.endings().size(), 2u) << c.name;
    if (!c.grandchild) {
      EXPECT_EQ(output, c.output) << c.name;
      continue;
    }
    const std::vector<std::wstring> lines = linesOf(output);
    ASSERT_EQ(lines.size(), 3u) << output;
    EXPECT_EQ(lines[0], L"first");
    EXPECT_EQ(lines[2], L"last");
    EXPECT_TRUE(grandchildStillRuns(lines)) << "the reading waited for the grandchild to end";
  }
}

}  // namespace
