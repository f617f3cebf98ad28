// Times a "Cmd" action whose child writes 16 MiB of 40-byte lines, inside an in-process
// installer session, against a bare loop over the same child measured in the same run: an
// anonymous pipe read 64 KiB at a time, split into lines, one information message per
// non-empty line to the same session. Each line's message is what neither can avoid; the
// ratio shows what the module adds. Prints the best of several runs.
// First, before anything else has used memory, a "Cmd" action whose child writes 1 GiB of
// such lines runs against a session that only counts its lines (a real one would keep them
// all): the growth of the process's peak private memory is what the action holds.
#include <windows.h>
#include <msiquery.h>
#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "actions/Action.h"
#include "bench/text/BestTime.h"
#include "installer/vmsi.h"
#include "runtime/vexception.h"
#include "support/TestPackage.h"

namespace {

constexpr size_t kOutputBytes = 16u << 20;
constexpr size_t kLines = kOutputBytes / 40;
constexpr DWORD kReadSize = 64 * 1024;
constexpr int kRuns = 3;

double millisecondsOf(const std::function<void()>& work) { return bestSeconds(1, work) * 1000; }

constexpr unsigned long long kLargeOutputBytes = 1ull << 30;
constexpr double kMemoryGoalMiB = 48;

std::wstring childCommand(unsigned long long bytes) {
  wchar_t program[MAX_PATH + 1] = L"";
  GetModuleFileNameW(nullptr, program, MAX_PATH + 1);
  std::wstring folder = program;
  folder.resize(folder.rfind(L'\\') + 1);
  return L"\"" + folder + L"cmd_output_child.exe\" " + std::to_wstring(bytes);
}

// A session that counts the lines it is given instead of sending them.
class CountingSession : public vmsi {
 public:
  explicit CountingSession(MSIHANDLE session) : vmsi(session, false) {}
  void logInfo(const std::wstring&) override { ++lines; }
  size_t lines = 0;
};

PROCESS_MEMORY_COUNTERS_EX memoryCounters() {
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof counters);
  return counters;
}

// The most private memory (pagefile-backed bytes) the process holds while it lives: the
// system's peak, and samples taken every few milliseconds, since Wine's peak is the current
// value.
class PeakPrivateMemory {
 public:
  PeakPrivateMemory() : peak_(memoryCounters().PagefileUsage), stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    thread_ = CreateThread(nullptr, 0, sample, this, 0, nullptr);
  }
  ~PeakPrivateMemory() {
    SetEvent(stop_);
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    CloseHandle(stop_);
  }
  PeakPrivateMemory(const PeakPrivateMemory&) = delete;
  PeakPrivateMemory& operator=(const PeakPrivateMemory&) = delete;

  double mebibytes() const {
    const PROCESS_MEMORY_COUNTERS_EX counters = memoryCounters();
    return double(std::max<SIZE_T>({peak_, counters.PeakPagefileUsage, counters.PagefileUsage})) / (1 << 20);
  }

 private:
  static DWORD WINAPI sample(void* self) {
    auto* const memory = static_cast<PeakPrivateMemory*>(self);
    while (WaitForSingleObject(memory->stop_, 5) == WAIT_TIMEOUT)
      memory->peak_ = std::max<SIZE_T>(memory->peak_, memoryCounters().PagefileUsage);
    return 0;
  }

  std::atomic<SIZE_T> peak_;
  HANDLE stop_;
  HANDLE thread_ = nullptr;
};

// The growth of the peak private memory while a "Cmd" action reads 1 GiB of output; false
// when not every line arrived.
bool measureMemory(MSIHANDLE package) {
  CountingSession session(package);
  const std::wstring command = childCommand(kLargeOutputBytes);
  const double before = double(memoryCounters().PagefileUsage) / (1 << 20);
  double ms, growth;
  {
    const PeakPrivateMemory peak;
    ms = millisecondsOf([&] { Action::CreateAction(L"Cmd", command, L"Benchmark", true)->Commit(session); });
    growth = peak.mebibytes() - before;
  }
  // "Execute" and "Output:" come before the lines.
  if (session.lines != kLargeOutputBytes / 40 + 2) {
    std::fprintf(stderr, "the Cmd action logged %u lines, expected %u\n", unsigned(session.lines),
                 unsigned(kLargeOutputBytes / 40 + 2));
    return false;
  }
  std::printf("1 GiB of 40-byte lines through a Cmd action in %.1f s: peak private memory grew by %.1f MiB "
              "(goal: at most %.0f MiB)\n",
              ms / 1000, growth, kMemoryGoalMiB);
  return true;
}

class BareSender {
 public:
  explicit BareSender(MSIHANDLE session) : session_(session) {}
  void send(const char* text, size_t size) {
    if (size == 0) return;
    wide_.resize(size + 1);
    const int length = MultiByteToWideChar(CP_ACP, 0, text, int(size), &wide_[0], int(size));
    wide_[size_t(length)] = L'\0';
    const MSIHANDLE record = MsiCreateRecord(1);
    MsiRecordSetStringW(record, 0, wide_.c_str());
    MsiProcessMessage(session_, INSTALLMESSAGE_INFO, record);
    MsiCloseHandle(record);
  }

 private:
  MSIHANDLE session_;
  std::wstring wide_;
};

// The same child through an anonymous pipe, read and split by hand.
void bareLoop(MSIHANDLE session, const std::wstring& command) {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE reader = nullptr, writer = nullptr;
  CreatePipe(&reader, &writer, &inheritable, 0);
  SetHandleInformation(reader, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = writer;
  startup.hStdError = writer;
  PROCESS_INFORMATION process{};
  std::wstring line = command;
  CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
  CloseHandle(writer);
  BareSender sender(session);
  std::vector<char> buffer(kReadSize);
  std::string pending;
  DWORD count = 0;
  while (ReadFile(reader, buffer.data(), kReadSize, &count, nullptr) && count) {
    size_t start = 0;
    for (size_t at = 0; at < count; ++at) {
      if (buffer[at] != '\r' && buffer[at] != '\n') continue;
      if (pending.empty()) {
        sender.send(buffer.data() + start, at - start);
      } else {
        pending.append(buffer.data() + start, at - start);
        sender.send(pending.data(), pending.size());
        pending.clear();
      }
      start = at + 1;
    }
    pending.append(buffer.data() + start, count - start);
  }
  sender.send(pending.data(), pending.size());
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  CloseHandle(reader);
}


// The run counts only when every line reached the session.
bool allLinesLogged(const TestPackage& package, size_t extraLines, const char* what) {
  const size_t logged = package.texts(INSTALLMESSAGE_INFO).size();
  if (logged == kLines + extraLines) return true;
  std::fprintf(stderr, "%s logged %u lines, expected %u\n", what, unsigned(logged), unsigned(kLines + extraLines));
  return false;
}

}  // namespace

int main() {
  try {
    TestPackage package;
    if (!measureMemory(package.session())) return 1;
    vmsi session(package.session(), false);
    const std::wstring command = childCommand(kOutputBytes);
    double action = 1e30, bare = 1e30;
    for (int run = 0; run < kRuns; ++run) {
      package.clearMessages();
      action = std::min(action, millisecondsOf([&] {
        Action::CreateAction(L"Cmd", command, L"Benchmark", true)->Commit(session);
      }));
      // "Execute" and "Output:" come before the lines.
      if (!allLinesLogged(package, 2, "the Cmd action")) return 1;
      package.clearMessages();
      bare = std::min(bare, millisecondsOf([&] { bareLoop(package.session(), command); }));
      if (!allLinesLogged(package, 0, "the bare loop")) return 1;
    }
    const double mebibytes = double(kLines * 40) / (1 << 20);
    std::printf("%.1f MiB in %u lines of 40 bytes, one information message a line; best of %d runs\n", mebibytes,
                unsigned(kLines), kRuns);
    std::printf("Cmd action %9.1f ms  %6.1f MiB/s\n", action, mebibytes * 1000.0 / action);
    std::printf("bare loop  %9.1f ms  %6.1f MiB/s\n", bare, mebibytes * 1000.0 / bare);
    std::printf("ratio %.2f (goal: at most 1.30)\n", action / bare);
  } catch (const vexception& e) {
    std::fwprintf(stderr, L"benchmark failed: %ls\n", e.fullText().c_str());
    return 1;
  }
  return 0;
}
