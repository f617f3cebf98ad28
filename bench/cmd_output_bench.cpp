// Times a "Cmd" action whose child writes 16 MiB of 40-byte lines, inside an in-process
// installer session, against a bare loop over the same child measured in the same run: an
// anonymous pipe read 64 KiB at a time, split into lines, one information message per
// non-empty line to the same session. Each line's message is what neither can avoid; the
// ratio shows what the module adds. Prints the best of several runs.
#include <windows.h>
#include <msiquery.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "actions/Action.h"
#include "installer/vmsi.h"
#include "runtime/vexception.h"
#include "support/TestPackage.h"

namespace {

constexpr size_t kOutputBytes = 16u << 20;
constexpr size_t kLines = kOutputBytes / 40;
constexpr DWORD kReadSize = 64 * 1024;
constexpr int kRuns = 3;

std::wstring childCommand() {
  wchar_t program[MAX_PATH + 1] = L"";
  GetModuleFileNameW(nullptr, program, MAX_PATH + 1);
  std::wstring folder = program;
  folder.resize(folder.rfind(L'\\') + 1);
  return L"\"" + folder + L"cmd_output_child.exe\" " + std::to_wstring(kOutputBytes);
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

double millisecondsOf(const std::function<void()>& work) {
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  work();
  QueryPerformanceCounter(&end);
  return double(end.QuadPart - start.QuadPart) * 1000.0 / double(frequency.QuadPart);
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
    vmsi session(package.session(), false);
    const std::wstring command = childCommand();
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
