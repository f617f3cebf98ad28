// The impersonation client's reading of a child's output against the substitute service:
// the child's end ends the reading also while a process it started holds the pipes, and a
// write of no bytes ends nothing.
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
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

// A reader whose reads of each stream (the output's first) deliver the chunks given, an empty
// one as a read of no bytes, complete at once as a child's writes of none complete them on
// Windows; it counts the chunks left as the bytes the pipe holds.
class ScriptedOutput : public SIDClient {
 public:
  ScriptedOutput(std::vector<std::string> output, std::vector<std::string> error) : reads_{output, error} {}

 protected:
  BOOL startOutputRead(HANDLE pipe, void* buffer, DWORD size, OVERLAPPED* block) override {
    const size_t stream = streamOf(pipe);
    const std::string chunk = next_[stream] < reads_[stream].size() ? reads_[stream][next_[stream]++] : "";
    const DWORD count = DWORD(std::min<size_t>(size, chunk.size()));
    std::memcpy(buffer, chunk.data(), count);
    block->Internal = 0;
    block->InternalHigh = count;
    SetEvent(block->hEvent);
    return TRUE;
  }
  DWORD unreadOutput(HANDLE pipe) override {
    const size_t stream = streamOf(pipe);
    size_t count = 0;
    for (size_t n = next_[stream]; n < reads_[stream].size(); ++n) count += reads_[stream][n].size();
    return DWORD(count);
  }

 private:
  size_t streamOf(HANDLE pipe) { return streams_.emplace(pipe, streams_.size()).first->second; }

  std::vector<std::string> reads_[2];
  size_t next_[2] = {};
  std::map<HANDLE, size_t> streams_;
};

// The child has ended: reads of no bytes end not the reading of what the pipes held, and a
// long run of them ends it all the same, so it cannot spin.
TEST(ImpersonationOutput, AReadOfNoBytesAfterTheChildEndedIsNoEnd) {
  std::vector<std::string> manyEmpty(1000, "");
  manyEmpty.push_back("late");
  struct Case {
    const char* name;
    std::vector<std::string> outputReads, errorReads;
    std::string output, error;
  } cases[] = {
      {"one empty read", {"", "tail"}, {"oops"}, "tail", "oops"},
      {"empty reads between", {"a", "", "", "b"}, {"", "e"}, "ab", "e"},
      {"a long run of empty reads", manyEmpty, {}, "", ""},
  };
  SubstituteService service;
  // A child that has ended: its handle is signalled.
  const VHandle ended(CreateEventW(nullptr, TRUE, TRUE, nullptr));
  for (const Case& c : cases) {
    ScriptedOutput client(c.outputReads, c.errorReads);
    const VHandle process(client.execute(Sid::localSystem(), false, L"", childCommand(L"--exit 0"), L"C:\\", L"",
                                         false, false, false, true, false));
    client.closeInput();
    std::string output, error;
    OutputSink sink;
    EXPECT_TRUE(client.readOutput(output, error, sink, nullptr, INFINITE, ended.get())) << c.name;
    EXPECT_EQ(output, c.output) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_EQ(sink.endings().size(), 2u) << c.name;
    EXPECT_EQ(exitCodeOf(process.get()), 0u) << c.name;
  }
}

}  // namespace
