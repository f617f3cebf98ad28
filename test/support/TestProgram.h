#pragma once
// Pieces of the test programs (the substitute services and the stand-in children): wide text
// in the bytes of a code page, the record files that the tests read back, the clients of a
// served pipe, and the state a service reports.
#include <windows.h>

#include <string>

inline std::string codePageText(const std::wstring& text, UINT codePage) {
  if (text.empty()) return std::string();
  const int size = WideCharToMultiByte(codePage, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(size_t(size), '\0');
  WideCharToMultiByte(codePage, 0, text.data(), int(text.size()), &out[0], size, nullptr, nullptr);
  return out;
}

inline std::string utf8(const std::wstring& text) { return codePageText(text, CP_UTF8); }
inline std::string ansi(const std::wstring& text) { return codePageText(text, CP_ACP); }

// Appends `bytes` to the file at `path`, creating it; the tests may read it meanwhile.
inline void appendToFile(const std::wstring& path, const std::string& bytes) {
  const HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr);
  CloseHandle(file);
}

// Starts the command `line` on this program's standard streams, inheriting every handle,
// and goes on without waiting: a child that starts a server and leaves it holding its output.
// "grandchild=PID" for the report, or "grandchild=failed".
inline std::string startOnOwnStreams(std::wstring line) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &started))
    return "grandchild=failed";
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return "grandchild=" + std::to_string(started.dwProcessId);
}

// Waits for a client on the pipe instance `instance` and serves it on a thread of its own,
// which then owns the instance.
inline void serveNextClient(HANDLE instance, LPTHREAD_START_ROUTINE serve) {
  if (!ConnectNamedPipe(instance, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) {
    CloseHandle(instance);
    return;
  }
  const HANDLE thread = CreateThread(nullptr, 0, serve, instance, 0, nullptr);
  if (thread)
    CloseHandle(thread);
  else
    CloseHandle(instance);
}

// A running service accepts a stop, and only then.
inline void reportServiceState(SERVICE_STATUS_HANDLE service, DWORD state) {
  SERVICE_STATUS status = {SERVICE_WIN32_OWN_PROCESS, state, state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0u,
                           NO_ERROR, 0, 0, 0};
  SetServiceStatus(service, &status);
}
