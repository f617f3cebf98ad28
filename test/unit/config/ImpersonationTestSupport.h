#pragma once
// The substitute impersonation service as a process of the test's own, serving a pipe of a
// fresh name that "KDX_pipe" of the configuration names, and what it recorded; the child it
// starts for the tests (test/tools/child-probe.cpp).
#include <windows.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ConfigurationValues.h"
#include "fs/RunTimePath.h"
#include "installer/vmsi.h"
#include "runtime/Sync.h"
#include "srvclient/ImpersonationChannel.h"
#include "support/BuildProgram.h"
#include "support/Scratch.h"

inline std::wstring childCommand(const std::wstring& arguments) {
  return L"\"" + buildProgram(L"child-probe.exe") + L"\" " + arguments;
}

inline std::string narrowText(const std::wstring& text) { return std::string(text.begin(), text.end()); }

class SubstituteService {
 public:
  // `options` are the service's own (see test/impersonation/ImpersonationService.cpp).
  explicit SubstituteService(const std::wstring& options = L"")
      : pipe_(L"tevra-test-impersonation-" + RunTime::newGuidString(true)), record_(folder_ / L"record.txt") {
    ImpersonationChannel::drop();
    config_.setText(L"KDX_pipe", pipe_);
    std::wstring line = L"\"" + buildProgram(L"tevra_impersonation_service.exe") + L"\" --console --record \"" +
                        record_ + L"\" " + options;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started = {};
    EXPECT_TRUE(CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started))
        << GetLastError();
    process_.reset(started.hProcess);
    CloseHandle(started.hThread);
    awaitPipe();
  }
  ~SubstituteService() {
    ImpersonationChannel::drop();
    TerminateProcess(process_.get(), 0);
    WaitForSingleObject(process_.get(), 10000);
  }
  SubstituteService(const SubstituteService&) = delete;
  SubstituteService& operator=(const SubstituteService&) = delete;

  std::wstring pipeName() const { return L"\\\\.\\pipe\\" + pipe_; }

  // The recorded lines, each "key value" or a bare key.
  std::vector<std::string> recorded() const {
    std::ifstream file(record_.c_str(), std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
    return lines;
  }
  std::vector<std::string> recorded(const std::string& key) const {
    std::vector<std::string> values;
    for (const std::string& line : recorded()) {
      if (line == key) values.push_back(std::string());
      else if (line.compare(0, key.size() + 1, key + " ") == 0) values.push_back(line.substr(key.size() + 1));
    }
    return values;
  }

 private:
  // The service creates its first instance before it waits for clients.
  void awaitPipe() const {
    const std::wstring name = pipeName();
    for (int i = 0; i < 500; ++i) {
      if (WaitNamedPipeW(name.c_str(), 1) || GetLastError() == ERROR_SEM_TIMEOUT) return;
      if (WaitForSingleObject(process_.get(), 20) == WAIT_OBJECT_0) break;
    }
    ADD_FAILURE() << "the substitute service did not serve its pipe";
  }

  ScratchFolder folder_;
  ConfigurationValues config_;
  std::wstring pipe_;
  std::wstring record_;
  VHandle process_;
};

// Takes every text it is handed as consumed, and notes each call.
class OutputSink : public IPipeMessageHandler {
 public:
  struct Call {
    const std::string* text;
    size_t size;
    bool final;
  };
  void onPipeMessage(const std::string& buffer, size_t& position, bool final) override {
    position = buffer.size();
    calls.push_back(Call{&buffer, buffer.size(), final});
  }
  // The order in which the two texts ended.
  std::vector<const std::string*> endings() const {
    std::vector<const std::string*> ended;
    for (const Call& call : calls)
      if (call.final) ended.push_back(call.text);
    return ended;
  }
  std::vector<Call> calls;
};

inline DWORD exitCodeOf(HANDLE process) {
  DWORD code = 0;
  EXPECT_EQ(WaitForSingleObject(process, 30000), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeProcess(process, &code));
  return code;
}
