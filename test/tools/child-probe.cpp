// The child process of the runner's tests: does what its arguments ask, in order, and
// reports what it sees of its own start. Unknown arguments are ignored, so that a test can
// pass any text for the command line alone.
//   --to PATH        reports go to PATH (appended) instead of standard output
//   --out TEXT       TEXT to standard output; \r \n \t \\ and \xHH are decoded
//   --err TEXT       the same to standard error
//   --out-bytes N    N bytes (decimal or 0x hexadecimal) of the letters a..z repeated to
//                    standard output, in writes of up to 64 KiB
//   --err-bytes N    the same to standard error
//   --out-block N    N bytes of those letters to standard output in one write; reports
//                    "block=ok", or "block=failed CODE" when the write fails or moves fewer
//   --err-block N    the same to standard error
//   --close-err      closes standard error
//   --stdin          copies standard input to standard output until it ends
//   --cwd            the current directory
//   --cmdline        the command line as received
//   --startup        "flags=%lx show=%u desktop=%s" of the start-up information
//   --console        "console=yes" when the process has a console window, else "console=no"
//   --admin          "admin=yes" when the token holds Administrators for use, else "admin=no"
//   --env NAME       the value of the environment variable NAME
//   --signal HANDLE  sets the event of that (decimal) handle value; reports "signal=ok" or "signal=failed"
//   --empty-write    a write of no bytes to standard output
//   --grandchild ARGS  starts the probe with ARGS (one argument), inheriting every handle and
//                    the standard streams, and goes on without waiting; reports "grandchild=PID"
//   --hold MS        sleeps MS milliseconds
//   --hold-file PATH creates the file PATH, then waits until another process removes it
//                    (60 s at most): the child's parent is waiting for it meanwhile
//   --exit CODE      the exit code (decimal or 0x hexadecimal), 0 by default
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "../support/TestProgram.h"

namespace {

std::string decoded(const std::wstring& text) {
  const std::string raw = ansi(text);
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\' || i + 1 == raw.size()) {
      out += raw[i];
      continue;
    }
    switch (const char code = raw[++i]) {
      case 'r':
        out += '\r';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'x':
        out += char(std::strtoul(raw.substr(i + 1, 2).c_str(), nullptr, 16));
        i += 2;
        break;
      default:
        out += code;
    }
  }
  return out;
}

void writeAll(HANDLE handle, const std::string& bytes) {
  DWORD done = 0;
  for (size_t at = 0; at < bytes.size(); at += done)
    if (!WriteFile(handle, bytes.data() + at, DWORD(bytes.size() - at), &done, nullptr) || done == 0) return;
}

// One write of `total` letters, as a program that writes its whole output at once makes it.
std::string writeBlock(HANDLE handle, unsigned long total) {
  std::string block(total, '\0');
  for (size_t i = 0; i < block.size(); ++i) block[i] = char('a' + i % 26);
  DWORD done = 0;
  const bool written = WriteFile(handle, block.data(), DWORD(block.size()), &done, nullptr);
  if (written && done == total) return "block=ok";
  // A write that moved fewer bytes reports 0.
  return "block=failed " + std::to_string(written ? 0 : GetLastError());
}

void writeLetters(HANDLE handle, unsigned long total) {
  std::string chunk(0x10000, '\0');
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = char('a' + i % 26);
  // Each write starts where the letters of the previous one left off.
  for (unsigned long at = 0; at < total;) {
    const size_t size = std::min<size_t>(chunk.size() - 26, total - at);
    writeAll(handle, chunk.substr(at % 26, size));
    at += size;
  }
}

class Reports {
 public:
  void to(const std::wstring& path) { path_ = path; }
  void line(const std::string& text) {
    if (path_.empty()) {
      writeAll(GetStdHandle(STD_OUTPUT_HANDLE), text + "\n");
      return;
    }
    const HANDLE file = CreateFileW(path_.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    writeAll(file, text + "\n");
    CloseHandle(file);
  }

 private:
  std::wstring path_;
};

bool holdsAdministrators() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  std::vector<BYTE> buffer(4096);
  DWORD size = 0;
  const bool read = GetTokenInformation(token, TokenGroups, buffer.data(), DWORD(buffer.size()), &size);
  CloseHandle(token);
  if (!read) return false;
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID administrators = nullptr;
  AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                           &administrators);
  const TOKEN_GROUPS* groups = reinterpret_cast<const TOKEN_GROUPS*>(buffer.data());
  bool found = false;
  for (DWORD i = 0; i < groups->GroupCount; ++i)
    found = found || (EqualSid(groups->Groups[i].Sid, administrators) &&
                      !(groups->Groups[i].Attributes & SE_GROUP_USE_FOR_DENY_ONLY));
  FreeSid(administrators);
  return found;
}

void copyInput() {
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE), out = GetStdHandle(STD_OUTPUT_HANDLE);
  char buffer[4096];
  DWORD count = 0;
  while (ReadFile(in, buffer, sizeof buffer, &count, nullptr) && count) writeAll(out, std::string(buffer, count));
}

std::string startupText() {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  GetStartupInfoW(&startup);
  char text[600];
  wsprintfA(text, "flags=%lx show=%u desktop=%s", startup.dwFlags, unsigned(startup.wShowWindow),
            startup.lpDesktop ? ansi(startup.lpDesktop).c_str() : "(none)");
  return text;
}

std::string currentDirectory() {
  wchar_t directory[MAX_PATH + 1] = L"";
  GetCurrentDirectoryW(MAX_PATH + 1, directory);
  return ansi(directory);
}

std::string environmentValue(const std::wstring& name) {
  wchar_t value[4096] = L"";
  return GetEnvironmentVariableW(name.c_str(), value, 4096) ? ansi(value) : std::string("(unset)");
}

// The probe again, with `arguments`, on this process's standard streams.
std::string startGrandchild(const std::wstring& arguments) {
  wchar_t program[MAX_PATH + 1] = L"";
  GetModuleFileNameW(nullptr, program, MAX_PATH + 1);
  return startOnOwnStreams(L"\"" + std::wstring(program) + L"\" " + arguments);
}

void holdFile(const std::wstring& path) {
  CloseHandle(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  for (int waited = 0; waited < 60000 && GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; waited += 50)
    Sleep(50);
}

bool takesValue(const std::wstring& option) {
  for (const wchar_t* name : {L"--to", L"--out", L"--err", L"--out-bytes", L"--err-bytes", L"--out-block", L"--err-block",
                              L"--env", L"--signal", L"--grandchild", L"--hold", L"--hold-file", L"--exit"})
    if (option == name) return true;
  return false;
}

}  // namespace

int wmain() {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  Reports reports;
  DWORD exitCode = 0;
  for (int i = 1; i < count; ++i) {
    const std::wstring option = arguments[i];
    const wchar_t* const value = i + 1 < count ? arguments[i + 1] : L"";
    if (option == L"--to") {
      reports.to(value);
    } else if (option == L"--out") {
      writeAll(GetStdHandle(STD_OUTPUT_HANDLE), decoded(value));
    } else if (option == L"--err") {
      writeAll(GetStdHandle(STD_ERROR_HANDLE), decoded(value));
    } else if (option == L"--out-bytes") {
      writeLetters(GetStdHandle(STD_OUTPUT_HANDLE), std::wcstoul(value, nullptr, 0));
    } else if (option == L"--err-bytes") {
      writeLetters(GetStdHandle(STD_ERROR_HANDLE), std::wcstoul(value, nullptr, 0));
    } else if (option == L"--out-block") {
      reports.line(writeBlock(GetStdHandle(STD_OUTPUT_HANDLE), std::wcstoul(value, nullptr, 0)));
    } else if (option == L"--err-block") {
      reports.line(writeBlock(GetStdHandle(STD_ERROR_HANDLE), std::wcstoul(value, nullptr, 0)));
    } else if (option == L"--close-err") {
      CloseHandle(GetStdHandle(STD_ERROR_HANDLE));
      SetStdHandle(STD_ERROR_HANDLE, nullptr);
    } else if (option == L"--env") {
      reports.line(environmentValue(value));
    } else if (option == L"--signal") {
      reports.line(SetEvent(HANDLE(uintptr_t(std::wcstoul(value, nullptr, 10)))) ? "signal=ok" : "signal=failed");
    } else if (option == L"--empty-write") {
      DWORD written = 0;
      WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "", 0, &written, nullptr);
    } else if (option == L"--grandchild") {
      reports.line(startGrandchild(value));
    } else if (option == L"--hold") {
      Sleep(std::wcstoul(value, nullptr, 10));
    } else if (option == L"--hold-file") {
      holdFile(value);
    } else if (option == L"--exit") {
      exitCode = std::wcstoul(value, nullptr, 0);
    } else if (option == L"--stdin") {
      copyInput();
    } else if (option == L"--cwd") {
      reports.line(currentDirectory());
    } else if (option == L"--cmdline") {
      reports.line(ansi(GetCommandLineW()));
    } else if (option == L"--startup") {
      reports.line(startupText());
    } else if (option == L"--console") {
      reports.line(GetConsoleWindow() ? "console=yes" : "console=no");
    } else if (option == L"--admin") {
      reports.line(holdsAdministrators() ? "admin=yes" : "admin=no");
    }
    if (takesValue(option)) ++i;
  }
  LocalFree(arguments);
  return int(exitCode);
}
