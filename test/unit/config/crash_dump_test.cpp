// Crash dumps: the settings read at start, the dump's name, faults inside a boundary and heap
// corruption dumped and passed on, failed dumps logged, and the folder trimmed to the newest.
#include <windows.h>
#include <dbghelp.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <new>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "LogTestSupport.h"
#include "fs/FileSecurity.h"
#include "fs/VFile.h"
#include "diagnostics/CrashDump.h"
#include "runtime/DateTime.h"
#include "runtime/LogManager.h"
#include "runtime/Strings.h"
#include "runtime/vexception.h"
#include "system/SecurityDescriptor.h"

// Counts every allocation of the program, to show that naming a dump takes none.
std::atomic<long> allocations{0};

// Every plain `new` in this program passes through here, so a test can read the counter before and
// after a call and take the difference. A request for zero bytes asks malloc for one, because
// malloc(0) may return null while operator new must return a usable pointer or throw.
void* operator new(std::size_t size) {
  ++allocations;
  if (void* memory = std::malloc(size ? size : 1)) return memory;
  throw std::bad_alloc();
}

namespace {

// The tests raise this code themselves with RaiseException, so no heap is really damaged and the
// process can carry on afterwards.
constexpr DWORD heapCorruption = 0xC0000374;

// The folder used when CrashDumpsLocation is not set. Tests that set that value have to build
// their own path.
std::wstring dumpFolder(const PanelRoot& panel) { return panel.path() + L"\\etc\\crashdumps"; }

bool isDirectory(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  // The first comparison is needed: the failure value has all bits set, so the directory bit alone
  // would make a missing path look like a folder.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The names in a folder, dot entries aside.
std::set<std::wstring> entries(const std::wstring& folder) {
  std::set<std::wstring> names;
  WIN32_FIND_DATAW entry;
  const HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &entry);
  // The search call has already filled in the first entry, so the body runs before FindNextFileW.
  // A missing folder gives an invalid handle, no round of the loop and an empty set, which is what
  // the tests with dumps disabled rely on.
  for (BOOL more = search != INVALID_HANDLE_VALUE; more; more = FindNextFileW(search, &entry)) {
    const std::wstring name = entry.cFileName;
    if (name != L"." && name != L"..") names.insert(name);
  }
  if (search != INVALID_HANDLE_VALUE) FindClose(search);
  return names;
}

// What a test looks at in a dump file: the header, the stream types and the exception stream.
struct MiniDump {
  std::string signature;
  ULONG64 flags = 0;
  std::set<ULONG> streams;
  ULONG32 threadId = 0;
  ULONG32 exceptionCode = 0;
};

// True only if the seek landed on the offset and all the bytes asked for arrived, so a file cut
// short counts as unreadable instead of leaving a half-filled structure to be examined.
bool readAt(HANDLE file, ULONG offset, void* buffer, DWORD size) {
  DWORD done = 0;
  return SetFilePointer(file, LONG(offset), nullptr, FILE_BEGIN) == offset &&
         ReadFile(file, buffer, size, &done, nullptr) && done == size;
}

MiniDump readMiniDump(const std::wstring& path) {
  MiniDump dump;
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return dump;
  // Parsing goes from the header to the stream directory and from there to the exception stream,
  // with offsets counted from the start of the file. Whatever cannot be read leaves its fields at
  // their defaults, so a broken dump shows up as failed expectations in expectFullDump.
  MINIDUMP_HEADER header{};
  if (readAt(file, 0, &header, sizeof header)) {
    // Copied as bytes in file order instead of compared as a number: the little-endian value then
    // reads as the text "MDMP".
    dump.signature.assign(reinterpret_cast<const char*>(&header.Signature), 4);
    dump.flags = header.Flags;
    std::vector<MINIDUMP_DIRECTORY> directory(header.NumberOfStreams);
    if (readAt(file, header.StreamDirectoryRva, directory.data(), DWORD(directory.size() * sizeof(MINIDUMP_DIRECTORY)))) {
      for (const MINIDUMP_DIRECTORY& stream : directory) {
        dump.streams.insert(stream.StreamType);
        MINIDUMP_EXCEPTION_STREAM exception{};
        if (stream.StreamType == ExceptionStream && readAt(file, stream.Location.Rva, &exception, sizeof exception)) {
          dump.threadId = exception.ThreadId;
          dump.exceptionCode = exception.ExceptionRecord.ExceptionCode;
        }
      }
    }
  }
  CloseHandle(file);
  return dump;
}

// The streams that a full-memory dump with the exception needs to be examined.
void expectFullDump(const MiniDump& dump, DWORD threadId, DWORD code) {
  EXPECT_EQ(dump.signature, "MDMP");
  // The mask takes the bits 1, 2 and 4 together (1 + 2 + 4 = 7). Further flags may be set in the
  // dump without failing the test.
  EXPECT_EQ(dump.flags & 7, 7u) << "data segments, full memory and handle data asked for";
  // Memory64ListStream is the list in which a full-memory dump keeps its memory; a small dump has
  // none. The streams are held in a set, so a count is either 0 or 1.
  for (ULONG stream : {ThreadListStream, ModuleListStream, Memory64ListStream, ExceptionStream, SystemInfoStream})
    EXPECT_EQ(dump.streams.count(stream), 1u) << "stream " << stream;
  EXPECT_EQ(dump.threadId, threadId);
  EXPECT_EQ(dump.exceptionCode, code);
}

// The handler behind the module's, last in line: it sees what the module lets through and
// resumes after the raise.
class NextHandler {
 public:
  // Stands for any exception that is not heap corruption. RaiseException clears bit 28 of a code;
  // it is already clear here and in heapCorruption, so both are recorded exactly as they were
  // raised.
  static constexpr DWORD raisedOther = 0xE0C0FFEE;

  // Zero puts the handler at the end of the list as it is at that moment, so the object has to be
  // created after the CrashDumpInfo whose handler it should follow. The record is shared by all
  // instances and therefore emptied here, or a second round of a loop would still see the codes of
  // the first.
  NextHandler() : registration_(AddVectoredExceptionHandler(0, &NextHandler::onException)) { seen_.clear(); }
  ~NextHandler() { RemoveVectoredExceptionHandler(registration_); }
  NextHandler(const NextHandler&) = delete;
  NextHandler& operator=(const NextHandler&) = delete;

  static const std::vector<DWORD>& seen() { return seen_; }

 private:
  static LONG CALLBACK onException(EXCEPTION_POINTERS* pointers) {
    const DWORD code = pointers->ExceptionRecord->ExceptionCode;
    // Other exceptions travel on untouched. Resuming them here would break the program's ordinary
    // exception handling, C++ throws included.
    if (code != heapCorruption && code != raisedOther) return EXCEPTION_CONTINUE_SEARCH;
    seen_.push_back(code);
    // Makes RaiseException return to its caller, so the test goes on to its expectations. Without
    // it the raised code would find no one to handle it and could end the test program.
    return EXCEPTION_CONTINUE_EXECUTION;
  }

  // Static because Windows hands a vectored handler only the exception pointers, with no argument
  // through which it could find its object.
  static inline std::vector<DWORD> seen_;
  PVOID registration_;
};

// The flags are zero, which makes the exception continuable. NextHandler depends on that:
// continuing after a noncontinuable one raises another exception.
void raise(DWORD code) { RaiseException(code, 0, 0, nullptr); }

// Listens to the log for as long as it lives and keeps a copy of each exception logged at exactly
// LogError, so a test can look at the message and trace after the failing call has returned. The
// destructor has to deregister it, since the manager was given a pointer to this object.
class CapturedErrors : public ILogHandler {
 public:
  CapturedErrors() { LogManager::instance().addHandler(this); }
  ~CapturedErrors() override { LogManager::instance().removeHandler(this); }
  void logException(int level, const vexception& e) override {
    if (level == LogError) errors.push_back(e);
  }
  void log(int, const std::wstring&) override {}

  std::vector<vexception> errors;
};

// Each row changes the configuration of a fresh panel and states what CrashDumpInfo makes of it.
// `created` tells whether the folder exists afterwards, which need not match `enabled`: with a
// CrashDumpsMaxCount of the wrong type the folder is made first and the dumps are disabled after
// it. The location and maximum are compared only in enabled rows, so the 10 in a disabled row is
// not checked.
TEST(CrashDumpSettings, ReadAtStartWrongOnesDisableSilently) {
  const std::wstring standard = L"etc\\crashdumps";
  struct Case {
    const char* what;
    std::function<void(const PanelRoot&)> set;
    bool enabled;
    uint32_t maxCount;
    std::wstring location;  // below the root
    bool created;
  } cases[] = {
      {"defaults", [](const PanelRoot&) {}, true, 10, standard, true},
      {"CrashDumpsEnabled 0", [](const PanelRoot& p) { p.config().setDword(L"CrashDumpsEnabled", 0); }, false, 10,
       standard, false},
      {"CrashDumpsEnabled 2", [](const PanelRoot& p) { p.config().setDword(L"CrashDumpsEnabled", 2); }, true, 10,
       standard, true},
      {"CrashDumpsEnabled of the wrong type",
       [](const PanelRoot& p) { p.config().setText(L"CrashDumpsEnabled", L"1"); }, false, 10, standard, false},
      {"no PRODUCT_ROOT_D", [](const PanelRoot& p) { p.config().remove(L"PRODUCT_ROOT_D"); }, false, 10, standard,
       false},
      {"empty PRODUCT_ROOT_D", [](const PanelRoot& p) { p.config().setText(L"PRODUCT_ROOT_D", L""); }, false, 10,
       standard, false},
      {"CrashDumpsLocation with missing parents",
       [](const PanelRoot& p) { p.config().setText(L"CrashDumpsLocation", p.path() + L"\\a\\b\\dumps"); }, true, 10,
       L"a\\b\\dumps", true},
      {"CrashDumpsLocation below a file",
       [](const PanelRoot& p) {
         // An empty file takes the place of a parent folder, so nothing can be created below it
         // and the location cannot come into being.
         CloseHandle(CreateFileW((p.path() + L"\\file").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
         p.config().setText(L"CrashDumpsLocation", p.path() + L"\\file\\dumps");
       },
       false, 10, L"file\\dumps", false},
      // A file where the folder should be would fail every dump.
      {"CrashDumpsLocation is a file",
       [](const PanelRoot& p) {
         CloseHandle(CreateFileW((p.path() + L"\\dumps").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
         p.config().setText(L"CrashDumpsLocation", p.path() + L"\\dumps");
       },
       false, 10, L"dumps", false},
      {"CrashDumpsLocation of the wrong type", [](const PanelRoot& p) { p.config().setDword(L"CrashDumpsLocation", 1); },
       false, 10, standard, false},
      {"CrashDumpsMaxCount 3", [](const PanelRoot& p) { p.config().setDword(L"CrashDumpsMaxCount", 3); }, true, 3,
       standard, true},
      {"CrashDumpsMaxCount 0xFFFFFFFF",
       [](const PanelRoot& p) { p.config().setDword(L"CrashDumpsMaxCount", 0xFFFFFFFF); }, true, 0xFFFFFFFFu,
       standard, true},
      // The folder comes before the maximum.
      {"CrashDumpsMaxCount of the wrong type",
       [](const PanelRoot& p) { p.config().setText(L"CrashDumpsMaxCount", L"3"); }, false, 10, standard, true},
  };
  for (const Case& c : cases) {
    // A new panel for each row, whose destruction puts the registry back, keeps one row's values
    // out of the next. The row's values must be set before CrashDumpInfo is constructed, because
    // that is when they are read.
    PanelRoot panel;
    c.set(panel);
    const CrashDumpInfo dumps;
    EXPECT_EQ(dumps.enabled(), c.enabled) << c.what;
    EXPECT_EQ(dumps.hasHeapCorruptionHandler(), c.enabled) << c.what;
    EXPECT_EQ(isDirectory(panel.path() + L"\\" + c.location), c.created) << c.what;
    if (c.enabled) {
      EXPECT_EQ(dumps.location(), panel.path() + L"\\" + c.location) << c.what;
      EXPECT_EQ(dumps.maxCount(), c.maxCount) << c.what;
    }
  }
}

TEST(CrashDumpName, HostNameAndLocalTimeWithoutAllocating) {
  PanelRoot panel;
  CrashDumpInfo dumps;
  ASSERT_TRUE(dumps.enabled());
  const std::wstring before = VDateTime::now().toString(L"");
  // Nothing but getFileName may stand between the two readings of the counter. The name is bound
  // by reference, as copying the string could allocate and be counted, and the expectation waits
  // until the second time stamp is taken. A dump is named when the heap may already be damaged, so
  // an allocation there could fail or hang.
  const long allocatedBefore = allocations;
  const std::wstring& name = dumps.getFileName();
  const long allocated = allocations - allocatedBefore;
  const std::wstring after = VDateTime::now().toString(L"");
  EXPECT_EQ(allocated, 0);

  const std::wstring prefix = dumpFolder(panel) + L"\\tevra_config_tests";
  ASSERT_EQ(name.compare(0, prefix.size(), prefix), 0) << name;
  const std::wstring stamp = name.substr(prefix.size());
  ASSERT_TRUE(std::regex_match(stamp, std::wregex(LR"(\d{8}_\d{6}\.dmp)"))) << stamp;
  // Both as "yyyymmddhh:mm:ss" to the second.
  const std::wstring taken = stamp.substr(0, 8) + L" " + stamp.substr(9, 2) + L":" + stamp.substr(11, 2) + L":" +
                             stamp.substr(13, 2);
  // A stamp of "20240201_120000.dmp" becomes "20240201 12:00:00", 17 characters long, which is why
  // the other two times are cut to 17. All fields have a fixed width with the largest unit first,
  // so comparing the texts compares the times, and the name must fall between the two readings.
  EXPECT_LE(before.substr(0, 17), taken);
  EXPECT_LE(taken, after.substr(0, 17));
}

TEST(CrashDumpName, DisabledDumpsHaveNoNameAndTooLongOnesStayEmpty) {
  PanelRoot panel;
  panel.config().setDword(L"CrashDumpsEnabled", 0);
  CrashDumpInfo disabled;
  // Caught by hand instead of with EXPECT_THROW because the message and the trace are examined
  // too.
  try {
    disabled.getFileName();
    ADD_FAILURE() << "a name for disabled dumps";
  } catch (const vexception& e) {
    EXPECT_EQ(e.message(), L"Crash dumping does not enabled");
    ASSERT_EQ(e.trace().size(), 1u);
    EXPECT_EQ(e.trace()[0].function, "CrashDumpInfo::getFileName");
  }

  panel.config().remove(L"CrashDumpsEnabled");
  // The folder path grows by 21 characters a step until it has at least 240. The file name adds 19
  // for "\tevra_config_tests" and 19 for the stamp and extension, so the whole comes to 278 or
  // more, beyond the 260 of MAX_PATH. The folder itself is still accepted, and only the name comes
  // back empty.
  std::wstring deep = panel.path();
  while (deep.size() < 240) deep += L"\\" + std::wstring(20, L'd');
  panel.config().setText(L"CrashDumpsLocation", deep);
  CrashDumpInfo tooLong;
  ASSERT_TRUE(tooLong.enabled());
  EXPECT_EQ(tooLong.getFileName(), L"");
}

TEST(CrashDumps, HeapCorruptionIsDumpedAndReachesTheNextHandler) {
  for (bool enabled : {true, false}) {
    PanelRoot panel;
    if (!enabled) panel.config().setDword(L"CrashDumpsEnabled", 0);
    // The order matters: the module's handler is registered first and NextHandler behind it. Both
    // raises return because NextHandler resumes them, and it must see both codes whether dumps are
    // enabled or not, which shows that the module never swallows an exception.
    CrashDumpInfo dumps;
    NextHandler next;
    raise(heapCorruption);
    raise(NextHandler::raisedOther);
    EXPECT_EQ(next.seen(), (std::vector<DWORD>{heapCorruption, NextHandler::raisedOther})) << enabled;
    const std::set<std::wstring> written = entries(dumpFolder(panel));
    ASSERT_EQ(written.size(), enabled ? 1u : 0u) << "only heap corruption is dumped";
    // The exception was raised on this thread, so the dump must name this thread's id.
    if (enabled) expectFullDump(readMiniDump(dumpFolder(panel) + L"\\" + *written.begin()), GetCurrentThreadId(), heapCorruption);
  }
}

TEST(CrashDumps, AFailedDumpIsLoggedAtErrorAndTheExceptionGoesOn) {
  PanelRoot panel;
  CrashDumpInfo dumps;
  // The constructor has just created the folder, still empty. Taking it away afterwards leaves
  // dumps enabled but makes opening the file fail with error 3, path not found.
  ASSERT_TRUE(RemoveDirectoryW(dumpFolder(panel).c_str()));
  CapturedErrors captured;
  NextHandler next;
  raise(heapCorruption);
  EXPECT_EQ(next.seen(), std::vector<DWORD>{heapCorruption});
  ASSERT_EQ(captured.errors.size(), 1u);
  const vexception& failure = captured.errors[0];
  EXPECT_NE(failure.message().find(L"(Error code 3) at Open file '" + dumpFolder(panel) + L"\\tevra_config_tests"),
            std::wstring::npos)
      << failure.fullText();
  // The trace runs from the inside outwards: the failed open comes first, then the dump routine
  // that added its own context to it.
  ASSERT_EQ(failure.trace().size(), 2u);
  EXPECT_EQ(failure.trace()[0].function, "VFile::open");
  EXPECT_EQ(failure.trace()[1].context, L"Unable to generate dump file");
  EXPECT_EQ(failure.trace()[1].function, "internalDumpMiniDump");
}

// Splits at CR LF and always adds what follows the last one, even if empty: "a\r\nb" gives two
// lines, and "a\r\n" gives "a" and an empty one.
std::vector<std::string> probeLines(const ProbeRun& run) {
  std::vector<std::string> lines;
  size_t begin = 0;
  for (size_t end; (end = run.output.find("\r\n", begin)) != std::string::npos; begin = end + 2)
    lines.push_back(run.output.substr(begin, end - begin));
  lines.push_back(run.output.substr(begin));
  return lines;
}

TEST(CrashDumps, AFaultInsideABoundaryLeavesOneDumpAndArrivesAsBefore) {
  const std::regex text(R"(C structured exception: 0xc0000005\n   at write through null\(crashProbe::fault line \d+\))");
  for (bool enabled : {true, false}) {
    PanelRoot panel;
    if (!enabled) panel.config().setDword(L"CrashDumpsEnabled", 0);
    // The probe is a separate process that reads the same registry values, so the panel must
    // outlive it. Exit code 0 shows that the fault was caught and reported there and did not end
    // the process.
    const ProbeRun run = Probe(L"--fault", L"tevra_crash_probe.exe").finish();
    EXPECT_EQ(run.exitCode, 0u);
    const std::vector<std::string> lines = probeLines(run);
    ASSERT_GE(lines.size(), 4u) << run.output;
    EXPECT_EQ(lines[0], enabled ? "handler 1" : "handler 0");
    // The message itself spans two lines, which probeLines has separated, so they are joined again
    // with the bare line feed that the pattern expects.
    EXPECT_TRUE(std::regex_match(lines[2] + "\n" + lines[3], text)) << run.output;

    const std::set<std::wstring> written = entries(dumpFolder(panel));
    if (!enabled) {
      EXPECT_FALSE(isDirectory(dumpFolder(panel)));
      continue;
    }
    ASSERT_EQ(written.size(), 1u);
    const std::wstring& name = *written.begin();
    EXPECT_TRUE(std::regex_match(name, std::wregex(LR"(tevra_crash_probe\d{8}_\d{6}\.dmp)"))) << name;
    // The fault happened in the probe, so the expected thread id comes from its second output
    // line, after a prefix of seven characters.
    expectFullDump(readMiniDump(dumpFolder(panel) + L"\\" + name), DWORD(std::stoul(lines[1].substr(7))), 0xC0000005);
  }
}

// A dump folder with `count` dumps whose last-write times are all different and unrelated to
// their names, an older ".zip" file, a newer folder named like a dump, a text file and an
// older ".dmpx" file (which "*.dmp" finds by its short name).
class DumpFolder {
 public:
  // Makes only the last folder of the path, so its parent must already exist; the tests create
  // "etc" first.
  DumpFolder(const std::wstring& path, int count) : path_(path) {
    CreateDirectoryW(path.c_str(), nullptr);
    for (int i = 0; i < count; ++i) {
      // Spreads the ages so that name order differs from time order: with 12 dumps, the names
      // numbered 01, 02, 03 and 04 get ages 0, 7, 2 and 9. The ages are all different only if
      // `count` is not a multiple of 7; with 7 every dump would get age 0 and the map would keep a
      // single name.
      const int age = (i * 7) % count;  // 0 is the newest
      const std::wstring name = formatString(L"msiexec202401%02d_120000.dmp", i + 1);
      create(name, age);
      namesByAge_[age] = name;
    }
    // Dumps have ages up to count - 1, so these three are older than all of them. Pruning that
    // took them for dumps would delete them first.
    create(L"msiexec20230101_120000.zip", count + 1);
    create(L"notes.txt", count + 1);
    create(L"notes.dmpx", count + 1);
    CreateDirectoryW((path + L"\\x.dmp").c_str(), nullptr);
    // Age -1 makes the folder newer than every dump, so if it were counted it would use up one of
    // the places for kept dumps. Opening a folder for its times needs the backup flag.
    written(path + L"\\x.dmp", -1, FILE_FLAG_BACKUP_SEMANTICS);
  }

  std::wstring oldest() const { return path_ + L"\\" + namesByAge_.rbegin()->second; }
  // The dump with that age, 0 the newest.
  std::wstring withAge(int age) const { return path_ + L"\\" + namesByAge_.at(age); }
  // The names that must be left with the `kept` newest dumps.
  std::set<std::wstring> leftWith(int kept) const {
    std::set<std::wstring> names{L"msiexec20230101_120000.zip", L"notes.txt", L"notes.dmpx", L"x.dmp"};
    // Stops at the number of dumps there are, so `kept` may be larger. With 0 only the four
    // entries that are not dumps remain.
    for (int age = 0; age < kept && age < int(namesByAge_.size()); ++age) names.insert(namesByAge_.at(age));
    return names;
  }

 private:
  void create(const std::wstring& name, int age) {
    CloseHandle(CreateFileW((path_ + L"\\" + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    written(path_ + L"\\" + name, age, 0);
  }
  // An hour older for every step of age, from 2024-02-01.
  static void written(const std::wstring& path, int age, DWORD flags) {
    const SYSTEMTIME newest{2024, 2, 0, 1, 12, 0, 0, 0};
    FILETIME time;
    SystemTimeToFileTime(&newest, &time);
    ULARGE_INTEGER value{{time.dwLowDateTime, time.dwHighDateTime}};
    // File times count steps of 100 nanoseconds, so 3600 * 10000000 is one hour: age 3 gives 09:00
    // and age 0 stays at 12:00. Age -1 wraps around when made unsigned, and the subtraction wraps
    // back, which adds an hour and gives 13:00.
    value.QuadPart -= ULONGLONG(age) * 3600 * 10000000;
    time = FILETIME{value.LowPart, value.HighPart};
    const HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, flags, nullptr);
    SetFileTime(file, nullptr, nullptr, &time);
    CloseHandle(file);
  }

  std::wstring path_;
  std::map<int, std::wstring> namesByAge_;
};

// `kept` is the number of dumps that must survive, not the configured maximum. The maxima
// 0x80000000 and 0xFFFFFFFF would be negative as signed numbers; they have to count as very large
// and leave all 12 dumps in place.
TEST(CrashDumpPruning, TheNewestStayAndOnlyDumpsCount) {
  struct Case {
    const char* what;
    std::function<void(const PanelRoot&)> set;
    int dumps;
    int kept;
    bool readOnlyOldest;
    bool heldFirstToGo;  // the newest beyond the maximum is open without delete sharing
  } cases[] = {
      {"12 dumps, default maximum", [](const PanelRoot&) {}, 12, 10, false, false},
      {"the oldest read-only", [](const PanelRoot&) {}, 12, 10, true, false},
      {"as many as the maximum", [](const PanelRoot&) {}, 10, 10, false, false},
      {"CrashDumpsMaxCount 3", [](const PanelRoot& p) { p.config().setDword(L"CrashDumpsMaxCount", 3); }, 5, 3, false,
       false},
      {"CrashDumpsMaxCount 0", [](const PanelRoot& p) { p.config().setDword(L"CrashDumpsMaxCount", 0); }, 4, 0, false,
       false},
      {"CrashDumpsMaxCount 0x80000000",
       [](const PanelRoot& p) { p.config().setDword(L"CrashDumpsMaxCount", 0x80000000); }, 12, 12, false, false},
      {"CrashDumpsMaxCount 0xFFFFFFFF",
       [](const PanelRoot& p) { p.config().setDword(L"CrashDumpsMaxCount", 0xFFFFFFFF); }, 12, 12, false, false},
      {"a dump that cannot be deleted", [](const PanelRoot& p) { p.config().setDword(L"CrashDumpsMaxCount", 2); }, 6,
       2, false, true},
      {"dumps disabled", [](const PanelRoot& p) { p.config().setDword(L"CrashDumpsEnabled", 0); }, 12, 12, false,
       false},
  };
  for (const Case& c : cases) {
    PanelRoot panel;
    c.set(panel);
    CreateDirectoryW((panel.path() + L"\\etc").c_str(), nullptr);
    const DumpFolder folder(dumpFolder(panel), c.dumps);
    if (c.readOnlyOldest) {
      // Windows refuses to delete a read-only file, yet this one is still expected to go, as
      // `left` holds only the newest dumps.
      ASSERT_TRUE(SetFileAttributesW(folder.oldest().c_str(), FILE_ATTRIBUTE_READONLY));
    }
    std::set<std::wstring> left = folder.leftWith(c.kept);
    HANDLE held = INVALID_HANDLE_VALUE;
    if (c.heldFirstToGo) {
      // With 6 dumps and a maximum of 2 this is age 2, the first that should go. It has to survive
      // because it is open, while ages 3, 4 and 5 must still be deleted: one failure may not stop
      // the pruning.
      const std::wstring path = folder.withAge(c.kept);
      held = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
      ASSERT_NE(held, INVALID_HANDLE_VALUE) << c.what;
      left.insert(path.substr(path.rfind(L'\\') + 1));
    }
    CrashDumpInfo dumps;
    dumps.pruneDumps();
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    EXPECT_EQ(entries(dumpFolder(panel)), left) << c.what;
  }
}

// Wine keeps no access lists of files: the descriptor that every dump file is created with.
TEST(CrashDumps, DumpFilesAreForLocalSystemAndTheAdministratorsOnly) {
  PanelRoot panel;
  const CrashDumpInfo dumps;
  ASSERT_TRUE(dumps.enabled());
  PSECURITY_DESCRIPTOR descriptor = dumpFileSecurity().get();
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
  EXPECT_TRUE(control & SE_DACL_PROTECTED) << "nothing inherited from the folder";
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
  ASSERT_TRUE(present && dacl);
  struct Expected {
    WELL_KNOWN_SID_TYPE sid;
  } expected[] = {{WinLocalSystemSid}, {WinBuiltinAdministratorsSid}};
  // Has to be an assertion that ends the test, because the loop below uses the entry's position as
  // an index into `expected`.
  ASSERT_EQ(dacl->AceCount, std::size(expected));
  for (WORD i = 0; i < dacl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void**>(&ace)));
    EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE) << i;
    // No flags means that the entry is neither inherited nor handed on.
    EXPECT_EQ(ace->Header.AceFlags, 0) << i;
    EXPECT_EQ(ace->Mask, DWORD(FILE_ALL_ACCESS)) << i;
    EXPECT_TRUE(IsWellKnownSid(&ace->SidStart, expected[i].sid)) << i;
  }
}

// Whether the access list that the file shows gives Everyone anything. Wine turns the list
// that a file is created with into the file's mode and shows one made from the mode.
bool everyoneMayOpen(const std::wstring& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  getFileSecurityInfo(path, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &descriptor);
  // A file without any access list is open to everyone, so a null list counts as granted, whereas
  // an empty list grants nothing.
  bool granted = dacl == nullptr;
  for (WORD i = 0; dacl && i < dacl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    if (GetAce(dacl, i, reinterpret_cast<void**>(&ace)) && ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE &&
        IsWellKnownSid(&ace->SidStart, WinWorldSid))
      granted = true;
  }
  // The list lies inside the descriptor, so the descriptor can be freed only after the loop has
  // finished with it.
  LocalFree(descriptor);
  return granted;
}

// The file written is the one that gets the descriptor: a plain file beside it shows what
// the folder would have handed down.
TEST(CrashDumps, AWrittenDumpFileIsClosedToEveryone) {
  PanelRoot panel;
  const CrashDumpInfo dumps;
  ASSERT_TRUE(dumps.enabled());
  const std::wstring dump = dumpFolder(panel) + L"\\small.dmp", plain = dumpFolder(panel) + L"\\plain.txt";
  // No exception is raised here: the record is made up and the context is this thread's own,
  // captured so that the dump writer has real registers to work with.
  EXCEPTION_RECORD record{};
  record.ExceptionCode = NextHandler::raisedOther;
  CONTEXT context{};
  RtlCaptureContext(&context);
  EXCEPTION_POINTERS pointers{&record, &context};
  internalDumpMiniDump(dump, &pointers, MiniDumpNormal);  // the small kind: the file is what counts
  CloseHandle(CreateFileW(plain.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
  struct Case {
    std::wstring path;
    bool everyone;
  } cases[] = {{dump, false}, {plain, true}};
  for (const Case& c : cases) {
    bool directory = true;
    ASSERT_TRUE(fileExist(c.path, &directory) && !directory) << c.everyone;
    EXPECT_EQ(everyoneMayOpen(c.path), c.everyone) << c.everyone;
  }
}

// Writes `text` into a new file.
void writeNew(const std::wstring& path, const std::string& text) {
  // CREATE_NEW fails if the name is taken, so a leftover file cannot pass for the planted one. The
  // function returns void because the ASSERT macros leave with a plain return.
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD done = 0;
  EXPECT_TRUE(WriteFile(file, text.data(), DWORD(text.size()), &done, nullptr));
  CloseHandle(file);
}

// The first bytes of a file, up to `count`: enough to tell a dump from what was there.
std::string firstBytes(const std::wstring& path, DWORD count) {
  std::string bytes(count, '\0');
  DWORD done = 0;
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  // A file that cannot be opened or read gives an empty string, and a short one gives just what it
  // holds: asking for 16 bytes of "planted" returns 7.
  if (file == INVALID_HANDLE_VALUE || !ReadFile(file, bytes.data(), count, &done, nullptr)) done = 0;
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  bytes.resize(done);
  return bytes;
}

// A file already at a dump's name (an earlier dump of the same second, or a name planted by
// someone who may write in the folder) is replaced by a file of the dump's own: the old one,
// with its access list and any other name it has, never receives the process's memory.
TEST(CrashDumps, AFileAtTheDumpsNameIsReplacedNotWrittenThrough) {
  struct Case {
    const char* what;
    bool secondName;  // the file at the name is also reachable by another name
  } cases[] = {{"an earlier dump", false}, {"a second name of another file", true}};
  for (const Case& c : cases) {
    PanelRoot panel;
    const CrashDumpInfo dumps;
    ASSERT_TRUE(dumps.enabled()) << c.what;
    const std::wstring name = dumpFolder(panel) + L"\\planted.dmp", other = panel.path() + L"\\other.txt";
    if (c.secondName) {
      writeNew(other, "planted");
      // Both names now lead to the same data, so a dump written through the first would also
      // appear in other.txt. The check at the end of the loop finds "planted" there only if the
      // name was given a new file.
      ASSERT_TRUE(CreateHardLinkW(name.c_str(), other.c_str(), nullptr)) << c.what;
    } else {
      writeNew(name, "planted");
    }
    EXCEPTION_RECORD record = {};
    record.ExceptionCode = heapCorruption;
    CONTEXT context = {};
    RtlCaptureContext(&context);
    EXCEPTION_POINTERS pointers = {&record, &context};
    CapturedErrors captured;
    internalDumpMiniDump(name, &pointers, MiniDumpNormal);  // small: the file is what counts here
    EXPECT_TRUE(captured.errors.empty()) << c.what;
    EXPECT_EQ(firstBytes(name, 4), "MDMP") << c.what;
    if (c.secondName) {
      EXPECT_EQ(firstBytes(other, 16), "planted") << c.what;
    }
  }
}

TEST(CrashDumpPruning, TheModuleTrimsItsFolderWhenItUnloads) {
  PanelRoot panel;
  CreateDirectoryW((panel.path() + L"\\etc").c_str(), nullptr);
  // The folder is filled before the probe starts. The probe runs without a fault and so adds no
  // dump; of the 12 the default maximum of 10 must be left once it has ended.
  const DumpFolder folder(dumpFolder(panel), 12);
  const ProbeRun run = Probe(L"", L"tevra_crash_probe.exe").finish();
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_EQ(run.output, "handler 1\r\n");
  EXPECT_EQ(entries(dumpFolder(panel)), folder.leftWith(10));
}

}  // namespace
