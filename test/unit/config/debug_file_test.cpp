// The panel's daily debug file: which levels reach it, the exact line, the mark, the
// configuration switches, writers in several threads and processes, and failing files.
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "LogTestSupport.h"
#include "fs/RunTimePath.h"
#include "runtime/DateTime.h"
#include "diagnostics/LogFile.h"
#include "runtime/LogManager.h"
#include "runtime/Strings.h"
#include "runtime/Sync.h"
#include "runtime/text/LogText.h"
#include "support/ThreadTestSupport.h"

namespace {

// Each test sets up a PanelRoot, logs through LogManager or LogFile, and reads the files back as
// parsed lines. marker() adds a new GUID to its texts, so a test can find its own line by exact
// comparison whatever else the file holds. Helper threads and Probe processes supply competing
// writers and holders of the named mutex that guards the file, and the tests wait for them to end
// before reading.
std::wstring marker(const wchar_t* purpose) { return std::wstring(purpose) + L"-" + RunTime::newGuidString(true); }

std::wstring today() { return logFileName(L"debug", VDateTime::now().dateString()); }

// The lines whose text is `text`.
std::vector<FileLine> linesWith(const std::vector<FileLine>& lines, const std::wstring& text) {
  std::vector<FileLine> found;
  for (const FileLine& line : lines)
    if (line.text == text) found.push_back(line);
  return found;
}

TEST(DebugFile, LevelsWithAndWithoutDebugAndTheExactLine) {
  PanelRoot panel;
  struct Case {
    int level;
    const wchar_t* name;
    // Whether the line is written with debug switched off. Levels outside the known range, such as
    // 9 and -1, are treated like errors here and are never held back.
    bool withoutDebug;
  } cases[] = {
      {LogInfo, L"Info", false},        {LogWarning, L"Warning", false}, {LogResult, L"Result", false},
      {LogError, L"Error", true},       {LogUnexpected, L"Unexpected", true}, {LogCrash, L"Crash", true},
      {9, L"Unknown level", true},      {-1, L"Unknown level", true},
  };
  const std::wregex stamp(LR"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{3})");
  for (bool debug : {false, true}) {
    panel.setDebug(debug);
    std::vector<std::wstring> texts;
    const std::wstring before = VDateTime::now().toString(L"/");
    for (const Case& c : cases) {
      // The file is not cleared between the two rounds, so the second reading also returns lines
      // of the first; new texts keep them apart.
      texts.push_back(marker(debug ? L"on" : L"off"));
      LogManager::instance().log(c.level, texts.back());
    }
    const std::wstring after = VDateTime::now().toString(L"/");
    const std::vector<FileLine> lines = panel.debugLines();
    for (size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[i];
      const auto found = linesWith(lines, std::wstring(c.name) + L": " + texts[i]);
      // The condition groups as (withoutDebug || debug) ? 1 : 0, so with debug on every level is
      // expected exactly once.
      ASSERT_EQ(found.size(), c.withoutDebug || debug ? 1u : 0u) << "level " << c.level << " debug " << debug;
      if (found.empty()) continue;
      EXPECT_TRUE(std::regex_match(found[0].stamp, stamp));
      // The bounds were made in the same fixed-width format as the stamp, so comparing the texts
      // compares the times.
      EXPECT_LE(before, found[0].stamp);
      EXPECT_LE(found[0].stamp, after);
      EXPECT_EQ(found[0].processId, long(GetCurrentProcessId()));
      EXPECT_EQ(found[0].threadId, long(GetCurrentThreadId()));
    }
  }
  const auto files = panel.debugFiles();
  ASSERT_FALSE(files.empty());
  // Midnight may pass between the rounds, which then leaves two files.
  EXPECT_TRUE(files.back().name == today() || files.size() == 2) << "named by the day of the line";
}

TEST(DebugFile, TheEnabledValueSwitchesTheFile) {
  PanelRoot panel;
  const std::wstring name = L"log_debug_enabled";
  // A missing value leaves the file on and 7 works like 1, while a value of string type switches
  // it off.
  struct Case {
    const char* what;
    std::function<void()> set;
    bool written;
  } cases[] = {
      {"missing", [&] { panel.config().remove(name); }, true},
      {"0", [&] { panel.config().setDword(name, 0); }, false},
      {"1", [&] { panel.config().setDword(name, 1); }, true},
      {"7", [&] { panel.config().setDword(name, 7); }, true},
      {"a string", [&] { panel.config().setText(name, L"0"); }, false},
  };
  for (const Case& c : cases) {
    panel.clearLogs();
    c.set();
    const std::wstring text = marker(L"enabled");
    LogManager::instance().log(LogError, text);
    EXPECT_EQ(linesWith(panel.debugLines(), L"Error: " + text).size(), c.written ? 1u : 0u) << c.what;
    if (!c.written) {
      EXPECT_TRUE(panel.debugFiles().empty()) << c.what << ": no file at all";
    }
  }
}

// The configuration key deleted and made again, as an uninstall and a new install do: the
// next line follows the new key, whatever the old one said.
TEST(DebugFile, ALineFollowsAConfigurationKeyMadeAgain) {
  struct Case {
    const char* what;
    std::optional<DWORD> enabledBefore;
  } cases[] = {
      {"another root", std::nullopt},
      {"switched off before", 0},
  };
  for (const Case& c : cases) {
    auto panel = std::make_unique<PanelRoot>();
    if (c.enabledBefore) panel->config().setDword(L"log_debug_enabled", *c.enabledBefore);
    LogManager::instance().log(LogError, marker(L"before"));
    panel.reset();
    panel = std::make_unique<PanelRoot>();
    const std::wstring text = marker(L"after");
    LogManager::instance().log(LogError, text);
    EXPECT_EQ(linesWith(panel->debugLines(), L"Error: " + text).size(), 1u) << c.what;
  }
}

// The mark goes only into a file that the writer made: an empty file is someone else's new
// file, whose maker may be about to write the mark.
TEST(DebugFile, OnlyANewFileGetsTheMark) {
  PanelRoot panel;
  const std::wstring path = panel.logs() + L"\\" + today();
  const std::string earlier("\xFF\xFEx\0\r\0\n\0", 8);
  struct Case {
    const char* what;
    std::optional<std::string> before;
    std::string start;
    bool marked;
  } cases[] = {
      {"new file", std::nullopt, "\xFF\xFE", true},
      {"empty file", std::string(), "", false},
      {"earlier lines", earlier, earlier, true},
  };
  for (const Case& c : cases) {
    panel.clearLogs();
    if (c.before) {
      const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
      DWORD done = 0;
      WriteFile(file, c.before->data(), DWORD(c.before->size()), &done, nullptr);
      CloseHandle(file);
    }
    const std::wstring first = marker(L"first"), second = marker(L"second");
    LogManager::instance().log(LogError, first);
    LogManager::instance().log(LogError, second);
    const auto files = panel.debugFiles();
    ASSERT_EQ(files.size(), 1u) << c.what;
    EXPECT_EQ(files[0].bytes.substr(0, c.start.size()), c.start) << c.what;
    EXPECT_EQ(files[0].bytes.substr(0, 2) == "\xFF\xFE", c.marked) << c.what;
    // Read as if marked, whether it is or not.
    const DebugFile file{files[0].name, files[0].bytes[0] == '\xFF' ? files[0].bytes : "\xFF\xFE" + files[0].bytes};
    const std::wstring text = file.text();
    EXPECT_EQ(std::count(text.begin(), text.end(), wchar_t(0xFEFF)), 0) << c.what << ": one mark at most, at the start";
    const auto lines = file.lines();
    ASSERT_GE(lines.size(), 2u) << c.what;
    EXPECT_EQ(lines[lines.size() - 2].text, L"Error: " + first) << c.what;
    EXPECT_EQ(lines.back().text, L"Error: " + second) << c.what;
    EXPECT_EQ(text.substr(text.size() - 2), L"\r\n") << c.what;
  }
}

TEST(DebugFile, WritersInThreadsAndProcessesNeverInterleave) {
  PanelRoot panel;
  const int perWriter = 40;
  std::map<std::wstring, int> expected;
  // About 1500 equal characters between a writer number and " end" make a line long enough that
  // one torn or mixed with another gives a text no writer has.
  auto longText = [](wchar_t fill, int writer) {
    return formatString(L"writer %d ", writer) + std::wstring(1500, fill) + L" end";
  };
  // The processes are started ahead of the threads, and none is waited for until all have been
  // started, so their writing can overlap.
  std::vector<std::unique_ptr<Probe>> probes;
  for (int process = 0; process < 2; ++process) {
    const std::wstring text = longText(L'P', process);
    expected[L"Error: " + text] = perWriter;
    probes.push_back(std::make_unique<Probe>(formatString(L"%d 3 \"%s\"", perWriter, text)));
  }
  std::vector<std::unique_ptr<FunctionThread>> threads;
  for (int thread = 0; thread < 4; ++thread) {
    const std::wstring text = longText(L'T', thread);
    expected[L"Error: " + text] = perWriter;
    // Text and count are captured by value, because the loop's text is gone before the thread
    // ends.
    threads.push_back(std::make_unique<FunctionThread>([text, perWriter] {
      for (int i = 0; i < perWriter; ++i) LogManager::instance().log(LogError, text);
      return DWORD(0);
    }));
  }
  for (auto& thread : threads) EXPECT_TRUE(thread->ended(60000));
  for (auto& probe : probes) EXPECT_EQ(probe->finish().exitCode, 0u);

  std::map<std::wstring, int> seen;
  for (const FileLine& line : panel.debugLines()) ++seen[line.text];
  // Comparing the whole maps covers lost, doubled and damaged lines at once: six writers with 40
  // lines each, and no other text in the file.
  EXPECT_EQ(seen, expected);
}

// Lines are appended through a handle that may only append, so that every write lands at
// the end whoever else writes (Windows makes each such write atomic; Wine does not, so the
// race itself cannot be shown here): a reader that lets only writers in costs no line.
TEST(DebugFile, TheFileIsOpenedForAppendingOnly) {
  PanelRoot panel;
  const std::wstring first = marker(L"first"), second = marker(L"second");
  LogManager::instance().log(LogError, first);
  const HANDLE reader = CreateFileW((panel.logs() + L"\\" + today()).c_str(), GENERIC_READ, FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  LogManager::instance().log(LogError, second);
  CloseHandle(reader);
  const auto lines = panel.debugLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, L"Error: " + first);
  EXPECT_EQ(lines[1].text, L"Error: " + second);
}

// A clock that reads the times of `midnight` one after the other, the last one for ever.
const VDateTime midnight[] = {{2031, 12, 3, 31, 23, 59, 59, 999}, {2032, 1, 4, 1, 0, 0, 0, 0}};
size_t midnightReads = 0;
VDateTime aroundMidnight() { return midnight[std::min(midnightReads++, std::size(midnight) - 1)]; }

TEST(DebugFile, ALineGoesIntoTheFileOfTheDayItIsStampedWith) {
  PanelRoot panel;
  midnightReads = 0;
  const LogClock previous = setLogClock(aroundMidnight);
  LogManager::instance().log(LogError, L"before midnight");
  LogManager::instance().log(LogError, L"at midnight");
  setLogClock(previous);
  std::map<std::wstring, std::vector<std::wstring>> linesByFile;
  for (const DebugFile& file : panel.debugFiles())
    for (const FileLine& line : file.lines()) linesByFile[file.name].push_back(line.stamp + L" " + line.text);
  EXPECT_EQ(linesByFile, (std::map<std::wstring, std::vector<std::wstring>>{
                             {L"tevralog_debug20311231.log", {L"2031/12/31 23:59:59.999 Error: before midnight"}},
                             {L"tevralog_debug20320101.log", {L"2032/01/01 00:00:00.000 Error: at midnight"}}}));
}

// Whatever keeps the file from being written, the line is lost there and reaches the handlers.
TEST(DebugFile, AFailingFileLosesTheLineOnly) {
  struct Case {
    const char* what;
    std::function<void(const PanelRoot&)> spoil;
  } cases[] = {
      {"no logs folder", [](const PanelRoot& panel) { RemoveDirectoryW(panel.logs().c_str()); }},
      {"a folder in the file's place",
       [](const PanelRoot& panel) { CreateDirectoryW((panel.logs() + L"\\" + today()).c_str(), nullptr); }},
      {"no PRODUCT_ROOT_D", [](const PanelRoot& panel) { panel.config().remove(L"PRODUCT_ROOT_D"); }},
      {"PRODUCT_ROOT_D of the wrong type", [](const PanelRoot& panel) { panel.config().setDword(L"PRODUCT_ROOT_D", 1); }},
  };
  for (const Case& c : cases) {
    PanelRoot panel;
    // Runs after PanelRoot has set up the folder and the values that the case takes away.
    c.spoil(panel);
    LogCapture handler;
    const std::wstring text = marker(L"spoilt");
    LogManager::instance().log(LogError, text);
    EXPECT_EQ(handler.count(LogError, text), 1u) << c.what;
    // In the second case a folder bears the log's name, and it does not count as a debug file.
    EXPECT_TRUE(panel.debugFiles().empty()) << c.what;
  }
}

// Takes the log's mutex on the calling thread: 0 when it owns it then, the handle in `mutex`.
DWORD takeLogMutex(HANDLE& mutex) {
  mutex = CreateMutexW(nullptr, FALSE, L"tevralog_debug_mutex");
  if (!mutex) return GetLastError();
  const DWORD wait = WaitForSingleObject(mutex, 10000);
  return wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED ? 0 : wait;
}

// Each test owns the mutex it needs and gives back every handle it opened: a handle left
// open keeps the mutex, and an earlier test's state, alive for the next test.
TEST(DebugFile, AnAbandonedMutexCountsAsReleased) {
  PanelRoot panel;
  HANDLE mutex = nullptr;
  FunctionThread holder([&] { return takeLogMutex(mutex); });  // ends owning it: the mutex is abandoned
  ASSERT_TRUE(holder.ended(60000));
  const VHandle held(mutex);  // kept open until the line is written, so that the abandoned mutex stays
  ASSERT_EQ(holder.exitCode(), 0u);
  const std::wstring text = marker(L"abandoned");
  LogManager::instance().log(LogError, text);
  EXPECT_EQ(linesWith(panel.debugLines(), L"Error: " + text).size(), 1u);
}

TEST(DebugFile, AMutexHeldTooLongCostsTheLineNotTheCaller) {
  PanelRoot panel;
  VEvent release(true, false);
  VEvent holding(true, false);
  FunctionThread holder([&] {
    HANDLE mutex = nullptr;
    const DWORD taken = takeLogMutex(mutex);
    const VHandle held(mutex);
    holding.set();
    if (taken != 0) return taken;
    WaitForSingleObject(release.handle(), INFINITE);
    ReleaseMutex(mutex);
    return DWORD(0);
  });
  ASSERT_EQ(WaitForSingleObject(holding.handle(), 60000), WAIT_OBJECT_0);
  const std::wstring dropped = marker(L"dropped");
  LogManager::instance().log(LogError, dropped);
  release.set();
  ASSERT_TRUE(holder.ended(60000));
  ASSERT_EQ(holder.exitCode(), 0u) << "the holder owned the mutex";
  const std::wstring written = marker(L"written");
  LogManager::instance().log(LogError, written);
  const auto lines = panel.debugLines();
  EXPECT_TRUE(linesWith(lines, L"Error: " + dropped).empty());
  EXPECT_EQ(linesWith(lines, L"Error: " + written).size(), 1u);
}

// Other names than "debug": an empty one stands for the host program's file name.
TEST(LogFile, AnEmptyNameStandsForTheHostProgram) {
  PanelRoot panel;
  const std::wstring program = L"tevra_config_tests.exe";
  const std::wstring path = panel.logs() + L"\\" + logFileName(program, VDateTime::now().dateString());
  const std::wstring text = marker(L"named");
  // The second argument is the state used while the configuration has no value for this log: true
  // writes the line.
  LogFile(L"", true).write(text);
  // The value's name contains the program's file name with its extension. A 0 overrides the true
  // passed below, and later a 1 overrides a false.
  panel.config().setDword(L"log_" + program + L"_enabled", 0);
  LogFile(L"", true).write(L"suppressed");
  panel.config().setDword(L"log_" + program + L"_enabled", 1);
  LogFile(L"", false).write(L"switched on by the configuration");
  // DebugFile is filled by hand here, to use its line parser on a file with another name.
  const auto lines = DebugFile{program, PanelRoot::readAll(path)}.lines();
  // Two of three writes arrive; the suppressed one leaves no trace between them.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, text);
  EXPECT_EQ(lines[1].text, L"switched on by the configuration");
}

}  // namespace
