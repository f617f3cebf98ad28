#pragma once
// Helpers of the pipe tests: unique names, raw server and client handles of the test's own,
// writes on a thread of their own, and the failure a call raises.
#include <windows.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "fs/RunTimePath.h"
#include "runtime/Sync.h"
#include "runtime/vexception.h"
#include "support/ThreadTestSupport.h"

inline std::wstring uniquePipeName(const wchar_t* purpose) {
  return L"\\\\.\\pipe\\tevra-test-" + std::wstring(purpose) + L"-" + RunTime::newGuidString(true);
}

// A server instance made with the bare call; the test's own, not the module's. Its buffers
// hold a few writes, unlike the module's pipes, where a write waits until it is read.
inline VHandle rawServer(const std::wstring& name, DWORD openMode, DWORD pipeMode, DWORD instances = 1) {
  VHandle server(CreateNamedPipeW(name.c_str(), openMode, pipeMode, instances, 4096, 4096, 0, nullptr));
  EXPECT_TRUE(server.valid()) << "CreateNamedPipe failed with " << GetLastError();
  return server;
}

inline VHandle rawClient(const std::wstring& name, DWORD access, DWORD flags) {
  VHandle client(CreateFileW(name.c_str(), access, 0, nullptr, OPEN_EXISTING, flags, nullptr));
  EXPECT_TRUE(client.valid()) << "CreateFile failed with " << GetLastError();
  return client;
}

struct Failure {
  bool thrown = false;
  bool os = false;  // a vosexception, with `code`
  uint32_t code = 0;
  std::wstring message;
  std::string function;  // where it was thrown
};

inline Failure failureOf(const std::function<void()>& body) {
  Failure failure;
  try {
    body();
  } catch (const vexception& thrown) {
    failure.thrown = true;
    failure.message = thrown.message();
    if (!thrown.trace().empty()) failure.function = thrown.trace().front().function;
    if (const auto* os = dynamic_cast<const vosexception*>(&thrown)) {
      failure.os = true;
      failure.code = os->errorCode();
    }
  }
  return failure;
}

// Bytes available in a pipe without reading them.
inline DWORD available(HANDLE pipe) {
  DWORD bytes = 0;
  EXPECT_TRUE(PeekNamedPipe(pipe, nullptr, 0, nullptr, &bytes, nullptr)) << GetLastError();
  return bytes;
}

// The module's pipes have no buffer: a write holds its thread until the data is read, so the
// test writes from a thread of its own. `written()` waits for the write.
template <class PipeType>
class BackgroundWrite {
 public:
  BackgroundWrite(PipeType& pipe, std::string data)
      : data_(std::move(data)), thread_([this, &pipe] {
          written_ = pipe.write(data_.data(), DWORD(data_.size()), true);
          return DWORD(0);
        }) {}
  DWORD written() {
    EXPECT_TRUE(thread_.ended(10000));
    return written_;
  }

 private:
  std::string data_;
  volatile DWORD written_ = 0;
  FunctionThread thread_;
};
