// A substitute for the panel's impersonation service, for the tests of the module's client.
// It serves the pipe named by "KDX_pipe" of the panel's configuration key (32-bit view), or
// the built-in name, and speaks the service's wire: for each request it duplicates the three
// standard handles out of the client process named in the header, starts the command line
// with them (as the service's own account: under Wine there is no other), duplicates the
// process handle into the client and answers with it.
//
// Runs as a service when the service control manager starts it, else with --console as a
// plain process. Options (arguments of the process):
//   --console          a plain process, not a service
//   --record FILE      appends what each connection and request brought (UTF-8 lines
//                      "connection", "first N", "sid S", "flags N", "header pid=N thread=N
//                      option=N", "application A", "command C", "directory D",
//                      "environment N", and "dropped" or "silent" where an option acts)
//   --fail TEXT        answers each command with the error status and TEXT
//   --fail-header TEXT answers each header with the error status and TEXT
//   --answer-size N    answers each command with N bytes ("abc..." in UTF-16LE) of status 1
//   --answer-status S  answers each command with status S (a payload only where S carries one)
//   --short-answer     answers each command with 2 bytes, then closes the connection
//   --drop-once        disconnects the first connection after its first header, unanswered
//   --close-each       closes the connection after each answered command
//   --disconnect-each  disconnects the client (DisconnectNamedPipe) after each answered command
//   --break-after-count  starts the command, answers it with the status and count of its
//                      handle and disconnects before the payload
//   --answer-handle V  starts the command and answers with the handle value V (0x... or -1)
//                      in place of the child's
//   --answer-count N   the count N in the first command's answer, whatever its payload holds
//   --answer-extra N   sends N zero bytes after the first command's handle, in its message,
//                      and counts only the handle
//   --extra-after-exit  once the first child has ended, sends 8 zero bytes that no request
//                      asked for on its connection ("extra")
//   --fail-empty       answers each command with the error status and no text
//   --silent           reads each header and never answers it
//   --silent-once      as --silent for the first header only
//   --one-message      sends an answer's status and count as one message
//   --split-values     sends each value of an answer in two messages of half its size
//   --close-after-first  disconnects the first connection after its first integer, unanswered;
//                      its instances hold no data, so the client's next write finds it gone
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string>

#include "../support/TestProgram.h"

namespace {

struct Options {
  bool console = false;
  std::wstring record;
  std::wstring fail;
  std::wstring failHeader;
  long answerSize = -1;
  long long answerStatus = -1;
  bool shortAnswer = false;
  bool dropOnce = false;
  bool closeEach = false;
  bool disconnectEach = false;
  bool breakAfterCount = false;
  bool answerHandle = false;
  uint32_t answerHandleValue = 0;
  long long answerCount = -1;
  long answerExtra = 0;
  bool extraAfterExit = false;
  bool failEmpty = false;
  bool silent = false;
  bool oneMessage = false;
  bool splitValues = false;
  bool closeAfterFirst = false;
  bool silentOnce = false;
};

Options options;
CRITICAL_SECTION recordLock;
CRITICAL_SECTION startLock;
LONG silenced = 0;
LONG dropped = 0;
LONG lied = 0;
LONG padded = 0;
LONG extraSent = 0;
SERVICE_STATUS_HANDLE statusHandle = nullptr;

constexpr uint32_t errorStatus = 0xFFFFFFFFu;
constexpr uint32_t answerStatus = 1;

void parseArguments(int argc, wchar_t** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::wstring name = argv[i];
    const bool hasValue = i + 1 < argc;
    if (name == L"--console") options.console = true;
    else if (name == L"--short-answer") options.shortAnswer = true;
    else if (name == L"--drop-once") options.dropOnce = true;
    else if (name == L"--close-each") options.closeEach = true;
    else if (name == L"--disconnect-each") options.disconnectEach = true;
    else if (name == L"--break-after-count") options.breakAfterCount = true;
    else if (name == L"--fail-empty") options.failEmpty = true;
    else if (name == L"--silent") options.silent = true;
    else if (name == L"--silent-once") options.silentOnce = true;
    else if (name == L"--one-message") options.oneMessage = true;
    else if (name == L"--split-values") options.splitValues = true;
    else if (name == L"--close-after-first") options.closeAfterFirst = true;
    else if (name == L"--extra-after-exit") options.extraAfterExit = true;
    else if (name == L"--answer-handle" && hasValue) {
      options.answerHandle = true;
      options.answerHandleValue = uint32_t(wcstoll(argv[++i], nullptr, 0));
    }
    else if (name == L"--answer-count" && hasValue) options.answerCount = wcstoll(argv[++i], nullptr, 0);
    else if (name == L"--answer-extra" && hasValue) options.answerExtra = wcstol(argv[++i], nullptr, 10);
    else if (name == L"--record" && hasValue) options.record = argv[++i];
    else if (name == L"--fail" && hasValue) options.fail = argv[++i];
    else if (name == L"--fail-header" && hasValue) options.failHeader = argv[++i];
    else if (name == L"--answer-size" && hasValue) options.answerSize = wcstol(argv[++i], nullptr, 10);
    else if (name == L"--answer-status" && hasValue) options.answerStatus = wcstoll(argv[++i], nullptr, 0);
  }
}

std::wstring pipeName() {
  std::wstring name = L"KDX_pipe {110D2F0F-F073-4021-AB73-C7886FB9BD1E}";
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Tevra\\KDX Config\\Config", 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY,
                    &key) == ERROR_SUCCESS) {
    wchar_t value[1024] = L"";
    DWORD size = sizeof value - sizeof(wchar_t), type = 0;
    if (RegQueryValueExW(key, L"KDX_pipe", nullptr, &type, reinterpret_cast<BYTE*>(value), &size) == ERROR_SUCCESS &&
        type == REG_SZ)
      name = value;
    RegCloseKey(key);
  }
  return L"\\\\.\\pipe\\" + name;
}

void record(const std::string& line) {
  if (options.record.empty()) return;
  EnterCriticalSection(&recordLock);
  appendToFile(options.record, line + "\r\n");
  LeaveCriticalSection(&recordLock);
}

void record(const char* key, const std::wstring& value) { record(std::string(key) + " " + utf8(value)); }

// The wire: little-endian integers, counted blocks and strings of UTF-16LE code units.
class Connection {
 public:
  explicit Connection(HANDLE pipe) : pipe_(pipe) {}
  ~Connection() { close(); }

  bool readBytes(void* buffer, DWORD size) {
    for (DWORD done = 0; done < size;) {
      DWORD count = 0;
      if (!ReadFile(pipe_, static_cast<char*>(buffer) + done, size - done, &count, nullptr) || count == 0) return false;
      done += count;
    }
    return true;
  }
  bool readInteger(uint32_t& value) { return readBytes(&value, 4); }
  bool readBlock(std::string& bytes) {
    uint32_t size = 0;
    if (!readInteger(size) || size > 0x4000000) return false;
    bytes.assign(size, '\0');
    return size == 0 || readBytes(&bytes[0], size);
  }
  bool readString(std::wstring& text) {
    std::string bytes;
    if (!readBlock(bytes)) return false;
    text.assign(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / 2);
    return true;
  }

  // Each value goes as a message of its own: the client reads them one by one.
  void write(const void* data, DWORD size) {
    DWORD written = 0;
    if (size) WriteFile(pipe_, data, size, &written, nullptr);
  }
  void writeInteger(uint32_t value) { write(&value, 4); }
  // A value as one message, or as two with --split-values.
  void writeValue(const void* data, DWORD size) {
    if (!options.splitValues || size < 2) return write(data, size);
    write(data, size / 2);
    write(static_cast<const char*>(data) + size / 2, size - size / 2);
  }
  // `count` (-1: the payload's size) as the count; with `payloadToo` false the answer ends
  // after its count.
  void answer(uint32_t status, const std::string& payload, bool payloadToo = true, long long count = -1) {
    count = count >= 0 ? count : (long long)payload.size();
    if (options.oneMessage) {
      const uint32_t both[] = {status, uint32_t(count)};
      writeValue(both, sizeof both);
    } else {
      writeValue(&status, 4);
      const uint32_t sent = uint32_t(count);
      writeValue(&sent, 4);
    }
    if (payloadToo && status != 0 && status != 2 && !payload.empty()) writeValue(payload.data(), DWORD(payload.size()));
  }
  void answerError(const std::wstring& text, long long count = -1) {
    answer(errorStatus, std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2), true, count);
  }

  void disconnect() {
    if (pipe_ == INVALID_HANDLE_VALUE) return;
    FlushFileBuffers(pipe_);
    DisconnectNamedPipe(pipe_);
    close();
  }
  void close() {
    if (pipe_ != INVALID_HANDLE_VALUE) CloseHandle(pipe_);
    pipe_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE pipe_;
};

struct Header {
  uint32_t processId;
  uint32_t threadId;
  int64_t input, output, error;
  uint32_t optionA;
  uint32_t reserved;
};
static_assert(sizeof(Header) == 40, "the header block holds 40 bytes");

struct Command {
  bool sendApplication = false;
  std::wstring application, commandLine, directory, environment;
};

bool readCommand(Connection& connection, Command& command) {
  std::string flag;
  if (!connection.readBlock(flag) || flag.size() != 4) return false;
  command.sendApplication = flag[0] != 0;
  return (!command.sendApplication || connection.readString(command.application)) &&
         connection.readString(command.commandLine) && connection.readString(command.directory) &&
         connection.readString(command.environment);
}

std::wstring errorText(const wchar_t* what, DWORD error) { return std::wstring(what) + L" failed with " + std::to_wstring(error); }

HANDLE duplicateFrom(HANDLE client, int64_t value) {
  HANDLE copy = nullptr;
  if (!DuplicateHandle(client, HANDLE(intptr_t(value)), GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
    return nullptr;
  return copy;
}

// The child's process handle as a value in the client's process, or the text of the failure.
// With `child` the child's process handle is kept there, for the caller to close.
bool startChild(const Header& header, const Command& command, uint32_t& remote, std::wstring& failure,
                HANDLE* child = nullptr) {
  const HANDLE client = OpenProcess(PROCESS_DUP_HANDLE, FALSE, header.processId);
  if (!client) {
    failure = errorText(L"OpenProcess", GetLastError());
    return false;
  }
  // One child at a time: the inheritable duplicates must reach no other child.
  EnterCriticalSection(&startLock);
  HANDLE handles[] = {duplicateFrom(client, header.input), duplicateFrom(client, header.output),
                      duplicateFrom(client, header.error)};
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = handles[0];
  startup.hStdOutput = handles[1];
  startup.hStdError = handles[2];
  PROCESS_INFORMATION started = {};
  std::wstring line = command.commandLine;
  const bool environment = !command.environment.empty();
  std::wstring block = command.environment;
  const bool created =
      handles[0] && handles[1] && handles[2] &&
      CreateProcessW(command.sendApplication ? command.application.c_str() : nullptr, &line[0], nullptr, nullptr, TRUE,
                     environment ? CREATE_UNICODE_ENVIRONMENT : 0, environment ? &block[0] : nullptr,
                     command.directory.empty() ? nullptr : command.directory.c_str(), &startup, &started);
  const DWORD error = GetLastError();
  for (HANDLE handle : handles)
    if (handle) CloseHandle(handle);
  LeaveCriticalSection(&startLock);
  bool answered = false;
  if (!created) {
    failure = errorText(L"CreateProcess", error);
  } else {
    HANDLE copy = nullptr;
    answered = DuplicateHandle(GetCurrentProcess(), started.hProcess, client, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS);
    if (!answered) failure = errorText(L"DuplicateHandle", GetLastError());
    remote = uint32_t(uintptr_t(copy));
    CloseHandle(started.hThread);
    if (child) *child = started.hProcess;
    else CloseHandle(started.hProcess);
  }
  CloseHandle(client);
  return answered;
}

std::string letters(long size) {
  std::string bytes;
  for (long i = 0; i < size; ++i) bytes += i % 2 ? '\0' : char('a' + (i / 2) % 26);
  return bytes;
}

void answerCommand(Connection& connection, const Header& header, const Command& command) {
  const long long count = options.answerCount >= 0 && InterlockedExchange(&lied, 1) == 0 ? options.answerCount : -1;
  if (options.failEmpty) return connection.answerError(L"", count);
  if (!options.fail.empty()) return connection.answerError(options.fail, count);
  if (options.answerSize >= 0) return connection.answer(answerStatus, letters(options.answerSize));
  if (options.shortAnswer) {
    connection.write("\x01\x00", 2);
    return connection.disconnect();
  }
  uint32_t remote = 0;
  std::wstring failure;
  HANDLE child = nullptr;
  const bool extra = options.extraAfterExit && InterlockedExchange(&extraSent, 1) == 0;
  if (!startChild(header, command, remote, failure, extra ? &child : nullptr)) return connection.answerError(failure);
  const uint32_t words[] = {options.answerHandle ? options.answerHandleValue : remote, 0};
  const uint32_t status = options.answerStatus >= 0 ? uint32_t(options.answerStatus) : answerStatus;
  std::string payload(reinterpret_cast<const char*>(words), sizeof words);
  const bool padding = options.answerExtra > 0 && InterlockedExchange(&padded, 1) == 0;
  if (padding) payload.append(size_t(options.answerExtra), '\0');
  connection.answer(status, payload, !options.breakAfterCount, padding ? (long long)sizeof words : count);
  if (options.breakAfterCount) connection.disconnect();
  if (!child) return;
  WaitForSingleObject(child, INFINITE);
  CloseHandle(child);
  connection.write("\0\0\0\0\0\0\0\0", 8);
  record("extra");
}

void recordRequest(uint32_t flags, const std::wstring& sid, const Header& header) {
  record("sid", sid);
  record("flags " + std::to_string(flags));
  record("header pid=" + std::to_string(header.processId) + " thread=" + std::to_string(header.threadId) +
         " option=" + std::to_string(header.optionA));
}

void recordCommand(const Command& command) {
  record("application", command.sendApplication ? command.application : L"(none)");
  record("command", command.commandLine);
  record("directory", command.directory);
  record("environment " + std::to_string(command.environment.size()));
}

DWORD WINAPI serveConnection(void* pipe) {
  Connection connection(static_cast<HANDLE>(pipe));
  record("connection");
  for (;;) {
    uint32_t first = 0, flags = 0;
    std::wstring sid;
    std::string headerBytes;
    if (!connection.readInteger(first)) return 0;
    record("first " + std::to_string(first));
    if (options.closeAfterFirst && InterlockedExchange(&dropped, 1) == 0) {
      record("dropped");
      connection.disconnect();
      return 0;
    }
    if (!connection.readInteger(flags) || !connection.readString(sid) || !connection.readBlock(headerBytes) ||
        headerBytes.size() != sizeof(Header))
      return 0;
    Header header;
    memcpy(&header, headerBytes.data(), sizeof header);
    recordRequest(flags, sid, header);
    if (options.dropOnce && InterlockedExchange(&dropped, 1) == 0) {
      record("dropped");
      connection.disconnect();
      return 0;
    }
    if (options.silent || (options.silentOnce && InterlockedExchange(&silenced, 1) == 0)) {
      record("silent");
      Sleep(INFINITE);
    }
    if (!options.failHeader.empty()) {
      connection.answerError(options.failHeader);
      continue;
    }
    connection.answer(0, std::string());
    Command command;
    if (!readCommand(connection, command)) return 0;
    recordCommand(command);
    answerCommand(connection, header, command);
    if (options.closeEach || options.breakAfterCount) {
      connection.close();
      return 0;
    }
    if (options.disconnectEach) {
      connection.disconnect();
      return 0;
    }
  }
}

HANDLE newInstance(const std::wstring& name) {
  const DWORD buffer = options.closeAfterFirst ? 0 : 4096;
  return CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_BYTE | PIPE_WAIT,
                          PIPE_UNLIMITED_INSTANCES, buffer, buffer, 0, nullptr);
}

// Serves one client per instance, each on a thread of its own; `ready` runs once the first
// instance exists.
template <class Ready>
int serve(const Ready& ready) {
  const std::wstring name = pipeName();
  HANDLE instance = newInstance(name);
  if (instance == INVALID_HANDLE_VALUE) {
    std::fwprintf(stderr, L"impersonation service: cannot create %ls (error %lu)\n", name.c_str(), GetLastError());
    return 1;
  }
  ready();
  for (;;) {
    serveNextClient(instance, serveConnection);
    instance = newInstance(name);
    if (instance == INVALID_HANDLE_VALUE) return 1;
  }
}

DWORD WINAPI handler(DWORD control, DWORD, void*, void*) {
  if (control == SERVICE_CONTROL_STOP) {
    reportServiceState(statusHandle, SERVICE_STOPPED);
    ExitProcess(0);
  }
  return control == SERVICE_CONTROL_INTERROGATE ? NO_ERROR : ERROR_CALL_NOT_IMPLEMENTED;
}

void WINAPI serviceMain(DWORD, wchar_t** argv) {
  statusHandle = RegisterServiceCtrlHandlerExW(argv[0], handler, nullptr);
  if (!statusHandle) return;
  reportServiceState(statusHandle, SERVICE_START_PENDING);
  if (serve([] { reportServiceState(statusHandle, SERVICE_RUNNING); }) != 0)
    reportServiceState(statusHandle, SERVICE_STOPPED);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  parseArguments(argc, argv);
  InitializeCriticalSection(&recordLock);
  InitializeCriticalSection(&startLock);
  if (options.console) return serve([] {});
  wchar_t name[] = L"";
  SERVICE_TABLE_ENTRYW table[] = {{name, serviceMain}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherW(table)) {
    std::fwprintf(stderr, L"impersonation service: not started as a service (error %lu); use --console\n",
                  GetLastError());
    return 1;
  }
  return 0;
}
