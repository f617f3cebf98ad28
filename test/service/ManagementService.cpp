// A substitute for the panel's management service, for the tests of its client and the real
// installs. It serves the two requests the module sends over "\\.\pipe\" + NAME, each a
// 4-byte length message followed by the body message, and answers the same way:
//   getString      {AD3EBC3C-E6B9-4FCF-ABB9-ED1B3D524F22}  name            -> value
//   componentInfo  {943B58AA-49DE-47A5-AA59-0E010A48C341}  package, kind   -> directory
// It runs as a service when the service control manager starts it (sc create ...), else with
// --console as a plain process until it is ended. Its process arguments say what it answers:
//   --console             a plain process, not a service
//   --pipe NAME           the pipe's name after "\\.\pipe\"; default: the "kdxpipe" value of
//                         HKLM\SOFTWARE\Tevra\KDX Config\Config (32-bit view), else "kdxpipe"
//   --setting NAME=VALUE  getString(NAME) answers VALUE; other names get the error mark
//   --component NAME=DIR  componentInfo(NAME, 2) answers DIR; packages not named (or with an
//                         empty DIR) get an empty answer: not installed
//   --error TEXT          every request is answered with the error mark and TEXT
//   --narrow              answers as 8-bit strings in the ANSI code page
//   --close-after-reply   each connection is closed after its first reply
//   --silent-once         as --silent for the first request only
//   --disconnect-after-reply  each client is disconnected (DisconnectNamedPipe) after its
//                         first reply
//   --silent              reads each request and never answers it
//   --late-reply NAME=VALUE  after its first reply the first connection waits until another
//                         asks getString(NAME), then sends a whole reply of the string VALUE
//                         that no request asked for; that other request is answered after it
//   --reply-length N      the first reply's length says N (0x... or decimal), whatever its body
//   --reply-extra VALUE   the first reply's body message goes on with a whole reply (length
//                         and body) of the string VALUE, which no request asked for
//   --record FILE         appends "getString NAME" or "componentInfo NAME KIND" per request
//   --ready NAME          sets the event "Global\NAME" once the pipe listens
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../support/TestProgram.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Options {
  std::wstring pipe;
  std::map<std::wstring, std::wstring> settings;
  std::map<std::wstring, std::wstring> components;
  std::wstring error;
  bool hasError = false;
  bool closeAfterReply = false;
  bool disconnectAfterReply = false;
  bool silent = false;
  std::wstring replyExtra;
  long long replyLength = -1;
  std::pair<std::wstring, std::wstring> lateReply;
  bool console = false;
  bool narrow = false;
  bool silentOnce = false;
  std::wstring record;
  std::wstring ready;
};

Options options;
CRITICAL_SECTION recordLock;
LONG silenced = 0;
SERVICE_STATUS_HANDLE statusHandle = nullptr;
HANDLE stopped = nullptr;
LONG extraSent = 0;
LONG lengthLied = 0;
LONG lateClaimed = 0;
HANDLE lateAsked = CreateEventW(nullptr, TRUE, FALSE, nullptr);
HANDLE lateSent = CreateEventW(nullptr, TRUE, FALSE, nullptr);

const GUID kGetString = {0xAD3EBC3C, 0xE6B9, 0x4FCF, {0xAB, 0xB9, 0xED, 0x1B, 0x3D, 0x52, 0x4F, 0x22}};
const GUID kComponentInfo = {0x943B58AA, 0x49DE, 0x47A5, {0xAA, 0x59, 0x0E, 0x01, 0x0A, 0x48, 0xC3, 0x41}};

void addPair(std::map<std::wstring, std::wstring>& pairs, const std::wstring& text) {
  const size_t equals = text.find(L'=');
  pairs[text.substr(0, equals)] = equals == std::wstring::npos ? std::wstring() : text.substr(equals + 1);
}

void parseArguments(int argc, wchar_t** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::wstring name = argv[i];
    const std::wstring value = i + 1 < argc ? argv[i + 1] : L"";
    bool* flag = name == L"--close-after-reply"        ? &options.closeAfterReply
                 : name == L"--disconnect-after-reply" ? &options.disconnectAfterReply
                 : name == L"--silent"                 ? &options.silent
                 : name == L"--silent-once"            ? &options.silentOnce
                 : name == L"--console"                ? &options.console
                 : name == L"--narrow"                 ? &options.narrow
                                                       : nullptr;
    if (flag) {
      *flag = true;
      continue;
    }
    ++i;
    if (name == L"--pipe") options.pipe = value;
    else if (name == L"--setting") addPair(options.settings, value);
    else if (name == L"--component") addPair(options.components, value);
    else if (name == L"--error") options.error = value, options.hasError = true;
    else if (name == L"--record") options.record = value;
    else if (name == L"--ready") options.ready = value;
    else if (name == L"--reply-extra") options.replyExtra = value;
    else if (name == L"--reply-length") options.replyLength = wcstoll(value.c_str(), nullptr, 0);
    else if (name == L"--late-reply") {
      const size_t equals = value.find(L'=');
      options.lateReply = {value.substr(0, equals), equals == std::wstring::npos ? L"" : value.substr(equals + 1)};
    }
  }
}

std::wstring configuredPipe() {
  wchar_t value[512] = L"";
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Tevra\\KDX Config\\Config", L"kdxpipe",
                   RRF_RT_REG_SZ | RRF_SUBKEY_WOW6432KEY, nullptr, value, &size) == ERROR_SUCCESS)
    return value;
  return L"kdxpipe";
}

void record(const std::wstring& line) {
  if (options.record.empty()) return;
  EnterCriticalSection(&recordLock);
  appendToFile(options.record, utf8(line) + "\r\n");
  LeaveCriticalSection(&recordLock);
}

// The request body, read value by value; a value that does not fit fails the request.
class Request {
 public:
  explicit Request(Bytes body) : body_(std::move(body)) {}

  bool blob(Bytes& value) {
    uint32_t count = 0;
    if (!raw(&count, 4) || count > body_.size() - at_) return false;
    value.assign(body_.begin() + at_, body_.begin() + at_ + count);
    at_ += count;
    return true;
  }
  bool string(std::wstring& value) {
    Bytes bytes;
    if (!blob(bytes) || bytes.empty() || bytes[0] != 2) return false;
    value.assign((bytes.size() - 1) / 2, L'\0');
    for (size_t i = 0; i < value.size(); ++i) value[i] = wchar_t(bytes[1 + 2 * i] | bytes[2 + 2 * i] << 8);
    return true;
  }
  bool integer(int32_t& value) {
    Bytes bytes;
    if (!blob(bytes) || bytes.size() != 4) return false;
    std::memcpy(&value, bytes.data(), 4);
    return true;
  }

 private:
  bool raw(void* out, size_t size) {
    if (size > body_.size() - at_) return false;
    std::memcpy(out, body_.data() + at_, size);
    at_ += size;
    return true;
  }

  Bytes body_;
  size_t at_ = 0;
};

void putCount(Bytes& out, uint32_t count) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(count >> (8 * i)));
}

void putString(Bytes& out, const std::wstring& text) {
  putCount(out, uint32_t(1 + 2 * text.size()));
  out.push_back(2);
  for (wchar_t c : text) {
    out.push_back(uint8_t(c));
    out.push_back(uint8_t(c >> 8));
  }
}

Bytes errorReply(const std::wstring& text) {
  Bytes out;
  putCount(out, 0xFFFFFFFF);
  putString(out, text);
  return out;
}

Bytes stringReply(const std::wstring& text) {
  Bytes out;
  if (!options.narrow) {
    putString(out, text);
    return out;
  }
  const std::string bytes = ansi(text);
  putCount(out, uint32_t(1 + bytes.size()));
  out.push_back(1);
  out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

Bytes answer(Bytes body) {
  Request request(std::move(body));
  Bytes command;
  if (!request.blob(command) || command.size() != sizeof(GUID)) return errorReply(L"Malformed request");
  if (std::memcmp(command.data(), &kGetString, sizeof(GUID)) == 0) {
    std::wstring name;
    if (!request.string(name)) return errorReply(L"Malformed getString request");
    record(L"getString " + name);
    if (!options.lateReply.first.empty() && name == options.lateReply.first) {
      SetEvent(lateAsked);
      WaitForSingleObject(lateSent, INFINITE);
    }
    if (options.hasError) return errorReply(options.error);
    const auto found = options.settings.find(name);
    if (found == options.settings.end()) return errorReply(L"Unknown setting " + name);
    return stringReply(found->second);
  }
  if (std::memcmp(command.data(), &kComponentInfo, sizeof(GUID)) == 0) {
    std::wstring package;
    int32_t kind = 0;
    if (!request.string(package) || !request.integer(kind)) return errorReply(L"Malformed componentInfo request");
    record(L"componentInfo " + package + L" " + std::to_wstring(kind));
    if (options.hasError) return errorReply(options.error);
    const auto found = options.components.find(package);
    return stringReply(kind == 2 && found != options.components.end() ? found->second : L"");
  }
  return errorReply(L"Unknown command");
}

bool readMessage(HANDLE pipe, void* buffer, DWORD size) {
  DWORD done = 0;
  return ReadFile(pipe, buffer, size, &done, nullptr) && done == size;
}

bool writeMessage(HANDLE pipe, const void* buffer, DWORD size) {
  DWORD done = 0;
  return WriteFile(pipe, buffer, size, &done, nullptr) && done == size;
}

DWORD WINAPI serve(void* argument) {
  const HANDLE pipe = argument;
  for (;;) {
    uint32_t length = 0;
    if (!readMessage(pipe, &length, 4) || length == 0 || length > (1u << 24)) break;
    Bytes body(length);
    if (!readMessage(pipe, body.data(), length)) break;
    if (options.silentOnce && InterlockedExchange(&silenced, 1) == 0) Sleep(INFINITE);
    if (options.silent) Sleep(INFINITE);
    Bytes reply = answer(std::move(body));
    const uint32_t replyLength = options.replyLength >= 0 && InterlockedExchange(&lengthLied, 1) == 0
                                     ? uint32_t(options.replyLength)
                                     : uint32_t(reply.size());
    if (!options.replyExtra.empty() && InterlockedExchange(&extraSent, 1) == 0) {
      const Bytes extra = stringReply(options.replyExtra);
      putCount(reply, uint32_t(extra.size()));
      reply.insert(reply.end(), extra.begin(), extra.end());
    }
    if (!writeMessage(pipe, &replyLength, 4) ||
        (replyLength && !writeMessage(pipe, reply.data(), DWORD(reply.size()))))
      break;
    if (!options.lateReply.first.empty() && InterlockedExchange(&lateClaimed, 1) == 0) {
      WaitForSingleObject(lateAsked, INFINITE);
      const Bytes late = stringReply(options.lateReply.second);
      const uint32_t lateLength = uint32_t(late.size());
      writeMessage(pipe, &lateLength, 4);
      writeMessage(pipe, late.data(), lateLength);
      SetEvent(lateSent);
    }
    if (options.closeAfterReply || options.disconnectAfterReply) {
      FlushFileBuffers(pipe);
      if (options.disconnectAfterReply) DisconnectNamedPipe(pipe);
      break;
    }
  }
  CloseHandle(pipe);
  return 0;
}

// One instance listens at any time; each connected client is served on a thread of its own.
void listen() {
  const std::wstring name = L"\\\\.\\pipe\\" + (options.pipe.empty() ? configuredPipe() : options.pipe);
  bool first = true;
  for (;;) {
    const HANDLE pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX,
                                         PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                                         PIPE_UNLIMITED_INSTANCES, 65536, 65536, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) {
      std::fwprintf(stderr, L"tevra_mgmt_service: CreateNamedPipe %ls failed (%lu)\n", name.c_str(), GetLastError());
      return;
    }
    if (first && !options.ready.empty()) {
      const HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, (L"Global\\" + options.ready).c_str());
      SetEvent(ready);
    }
    first = false;
    serveNextClient(pipe, serve);
  }
}

DWORD WINAPI listenThread(void*) {
  listen();
  return 0;
}

DWORD WINAPI handler(DWORD control, DWORD, void*, void*) {
  if (control == SERVICE_CONTROL_STOP) {
    reportServiceState(statusHandle, SERVICE_STOPPED);
    SetEvent(stopped);
    return NO_ERROR;
  }
  return control == SERVICE_CONTROL_INTERROGATE ? NO_ERROR : ERROR_CALL_NOT_IMPLEMENTED;
}

void WINAPI serviceMain(DWORD, wchar_t** argv) {
  statusHandle = RegisterServiceCtrlHandlerExW(argv[0], handler, nullptr);
  if (!statusHandle) return;
  reportServiceState(statusHandle, SERVICE_RUNNING);
  const HANDLE thread = CreateThread(nullptr, 0, listenThread, nullptr, 0, nullptr);
  if (thread) CloseHandle(thread);
  WaitForSingleObject(stopped, INFINITE);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  parseArguments(argc, argv);
  InitializeCriticalSection(&recordLock);
  stopped = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (options.console) {
    listen();
    return 1;
  }
  wchar_t name[] = L"";
  SERVICE_TABLE_ENTRYW table[] = {{name, serviceMain}, {nullptr, nullptr}};
  if (StartServiceCtrlDispatcherW(table)) return 0;
  std::fwprintf(stderr, L"tevra_mgmt_service: not started as a service (error %lu)\n", GetLastError());
  return 1;
}
