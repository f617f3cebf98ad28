#pragma once
// The configuration tests' panel: an installation root of their own for PRODUCT_ROOT_D with
// its "admin\logs" folder, the day's debug files read back line by line, and the log probe
// (a second process that logs through the library).
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "ConfigurationValues.h"
#include "diagnostics/DebugSwitch.h"
#include "runtime/LogManager.h"
#include "support/Scratch.h"

// "Debug" is read again only on every sixteenth query: sixteen queries take up a new value.
inline void settleDebugSwitch() {
  for (int i = 0; i < 16; ++i) debugSwitchOn();
}

struct FileLine {
  std::wstring stamp;
  long processId = 0, threadId = 0;
  std::wstring text;
};

struct DebugFile {
  std::wstring name;
  std::string bytes;
  // The text after the mark; empty when the file does not start with FF FE.
  std::wstring text() const {
    if (bytes.size() < 2 || bytes[0] != '\xFF' || bytes[1] != '\xFE') return std::wstring();
    std::wstring decoded((bytes.size() - 2) / 2, L'\0');
    if (!decoded.empty()) memcpy(&decoded[0], bytes.data() + 2, decoded.size() * 2);
    return decoded;
  }
  // Every CR LF ends a line; each line is the time stamp, process id, thread id and text.
  std::vector<FileLine> lines() const {
    std::vector<FileLine> found;
    const std::wstring all = text();
    for (size_t begin = 0, end; (end = all.find(L"\r\n", begin)) != std::wstring::npos; begin = end + 2) {
      const std::wstring line = all.substr(begin, end - begin);
      FileLine parsed;
      parsed.stamp = line.substr(0, 23);
      const wchar_t* rest = line.c_str() + std::min<size_t>(line.size(), 24);
      wchar_t* after = nullptr;
      parsed.processId = wcstol(rest, &after, 10);
      parsed.threadId = wcstol(after, &after, 10);
      parsed.text = *after == L' ' ? std::wstring(after + 1) : std::wstring(after);
      found.push_back(parsed);
    }
    return found;
  }
};

class PanelRoot {
 public:
  PanelRoot() {
    config_.setText(L"PRODUCT_ROOT_D", root_.path());
    config_.remove(L"log_debug_enabled");
    setDebug(false);
    CreateDirectoryW((root_ / L"admin").c_str(), nullptr);
    CreateDirectoryW(logs().c_str(), nullptr);
  }
  PanelRoot(const PanelRoot&) = delete;
  PanelRoot& operator=(const PanelRoot&) = delete;

  const ConfigurationValues& config() const { return config_; }
  const std::wstring& path() const { return root_.path(); }
  std::wstring logs() const { return root_ / L"admin\\logs"; }

  void setDebug(bool on) const {
    config_.setDword(L"Debug", on);
    settleDebugSwitch();
  }

  std::vector<DebugFile> debugFiles() const {
    std::vector<DebugFile> files;
    WIN32_FIND_DATAW entry;
    const HANDLE search = FindFirstFileW((logs() + L"\\tevralog_debug*.log").c_str(), &entry);
    for (BOOL more = search != INVALID_HANDLE_VALUE; more; more = FindNextFileW(search, &entry)) {
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      files.push_back(DebugFile{entry.cFileName, readAll(logs() + L"\\" + entry.cFileName)});
    }
    if (search != INVALID_HANDLE_VALUE) FindClose(search);
    return files;
  }
  std::vector<FileLine> debugLines() const {
    std::vector<FileLine> all;
    for (const DebugFile& file : debugFiles())
      for (const FileLine& line : file.lines()) all.push_back(line);
    return all;
  }
  void clearLogs() const {
    for (const DebugFile& file : debugFiles()) DeleteFileW((logs() + L"\\" + file.name).c_str());
  }

  static std::string readAll(const std::wstring& path) {
    std::string content;
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return content;
    char chunk[65536];
    DWORD done = 0;
    while (ReadFile(file, chunk, sizeof chunk, &done, nullptr) && done) content.append(chunk, done);
    CloseHandle(file);
    return content;
  }

 private:
  ScratchFolder root_;  // removed after the configuration is put back
  // Lines of level Error and above register their program as an event source once a root is set.
  SavedKeyTree eventLog_{L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Tevra"};
  ConfigurationValues config_;
};

inline std::wstring besideThisProgram(const std::wstring& name) {
  wchar_t path[MAX_PATH];
  const std::wstring self(path, GetModuleFileNameW(nullptr, path, MAX_PATH));
  return self.substr(0, self.rfind(L'\\') + 1) + name;
}

struct ProbeRun {
  DWORD exitCode = 0;
  std::string output;
};

// Starts a probe program of the build (the log probe unless named) with `arguments`, its
// standard output into a file; finish() waits for it.
class Probe {
 public:
  explicit Probe(const std::wstring& arguments, const std::wstring& program = L"tevra_log_probe.exe") {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    output_ = CreateFileW((folder_ / L"out").c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = INVALID_HANDLE_VALUE;
    startup.hStdOutput = output_;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    std::wstring command = L"\"" + besideThisProgram(program) + L"\" " + arguments;
    started_ = CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process_);
  }
  ~Probe() {
    if (started_) {
      if (WaitForSingleObject(process_.hProcess, 0) != WAIT_OBJECT_0) TerminateProcess(process_.hProcess, 99);
      CloseHandle(process_.hProcess);
      CloseHandle(process_.hThread);
    }
    CloseHandle(output_);
  }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  ProbeRun finish() {
    ProbeRun run{DWORD(-1), {}};
    EXPECT_TRUE(started_) << "the probe did not start: " << GetLastError();
    if (!started_) return run;
    EXPECT_EQ(WaitForSingleObject(process_.hProcess, 60000), WAIT_OBJECT_0) << "the probe hangs";
    GetExitCodeProcess(process_.hProcess, &run.exitCode);
    run.output = PanelRoot::readAll(folder_ / L"out");
    return run;
  }

 private:
  ScratchFolder folder_;
  HANDLE output_ = INVALID_HANDLE_VALUE;
  PROCESS_INFORMATION process_{};
  BOOL started_ = FALSE;
};
