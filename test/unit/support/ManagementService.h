#pragma once
// The substitute of the panel's management service (test/service/ManagementService.cpp), run
// as a plain process beside the test program on a pipe of its own, and ended with the test.
#include <windows.h>
#include <gtest/gtest.h>

#include <string>

#include "fs/RunTimePath.h"
#include "runtime/Sync.h"
#include "support/BuildProgram.h"

class ManagementService {
 public:
  // `arguments`: the substitute's options other than --pipe and --ready. `pipe`: the name
  // after "\\.\pipe\"; a unique one by default.
  explicit ManagementService(const std::wstring& arguments, std::wstring pipe = std::wstring())
      : pipe_(pipe.empty() ? L"tevra-test-mgmt-" + RunTime::newGuidString(true) : std::move(pipe)) {
    const std::wstring ready = L"tevra-test-mgmt-ready-" + RunTime::newGuidString(true);
    VHandle readyEvent(CreateEventW(nullptr, TRUE, FALSE, (L"Global\\" + ready).c_str()));
    std::wstring command = L"\"" + buildProgram(L"tevra_mgmt_service.exe") + L"\" --console --pipe \"" + pipe_ +
                           L"\" --ready " + ready + L" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started = {};
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                        &started)) {
      ADD_FAILURE() << "the substitute service did not start: " << GetLastError();
      return;
    }
    CloseHandle(started.hThread);
    process_.reset(started.hProcess);
    const HANDLE waits[] = {readyEvent.get(), process_.get()};
    EXPECT_EQ(WaitForMultipleObjects(2, waits, FALSE, 30000), WAIT_OBJECT_0) << "the substitute service is not ready";
  }
  ~ManagementService() { stop(); }
  ManagementService(const ManagementService&) = delete;
  ManagementService& operator=(const ManagementService&) = delete;

  // Ends the substitute (its pipe goes with it).
  void stop() {
    if (!process_.valid()) return;
    TerminateProcess(process_.get(), 0);
    WaitForSingleObject(process_.get(), 30000);
    process_.reset();
  }

  const std::wstring& pipe() const { return pipe_; }
  std::wstring fullPipeName() const { return L"\\\\.\\pipe\\" + pipe_; }

 private:
  std::wstring pipe_;
  VHandle process_;
};
