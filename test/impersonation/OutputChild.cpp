// The child that the impersonation tests have the service start: it does what its arguments
// ask, in order, and exits with the code asked for.
//   --out TEXT       TEXT to standard output; \r \n \t \\ and \xHH are decoded
//   --err TEXT       the same to standard error
//   --out-bytes N    N bytes of the letters a..z repeated to standard output, 64 KiB a write
//   --err-bytes N    the same to standard error
//   --close-err      closes standard error
//   --stdin          copies standard input to standard output until it ends
//   --cwd            the current directory and a line feed to standard output
//   --exit CODE      the exit code (decimal or 0x hexadecimal), 0 by default
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

std::string narrow(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int size = WideCharToMultiByte(CP_ACP, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(size_t(size), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.data(), int(text.size()), &out[0], size, nullptr, nullptr);
  return out;
}

std::string decoded(const std::wstring& text) {
  const std::string raw = narrow(text);
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\' || i + 1 == raw.size()) {
      out += raw[i];
      continue;
    }
    const char code = raw[++i];
    if (code == 'r') out += '\r';
    else if (code == 'n') out += '\n';
    else if (code == 't') out += '\t';
    else if (code == 'x' && i + 2 < raw.size()) {
      out += char(std::strtoul(raw.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else out += code;
  }
  return out;
}

void writeAll(DWORD stream, const char* bytes, size_t size) {
  DWORD done = 0;
  for (size_t at = 0; at < size; at += done)
    if (!WriteFile(GetStdHandle(stream), bytes + at, DWORD(size - at), &done, nullptr) || done == 0) return;
}

void writeLetters(DWORD stream, unsigned long total) {
  std::string chunk(0x10000, '\0');
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = char('a' + i % 26);
  // 0x10000 is no multiple of 26: each chunk starts where the previous one left off.
  for (unsigned long at = 0; at < total;) {
    const size_t offset = at % 26, size = std::min<size_t>(chunk.size() - 26, total - at);
    writeAll(stream, chunk.data() + offset, size);
    at += size;
  }
}

void copyInput() {
  char buffer[4096];
  DWORD count = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &count, nullptr) && count)
    writeAll(STD_OUTPUT_HANDLE, buffer, count);
}

}  // namespace

int wmain() {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  DWORD exitCode = 0;
  for (int i = 1; i < count; ++i) {
    const std::wstring option = arguments[i];
    const bool hasValue = i + 1 < count;
    if (option == L"--out" && hasValue) {
      const std::string text = decoded(arguments[++i]);
      writeAll(STD_OUTPUT_HANDLE, text.data(), text.size());
    } else if (option == L"--err" && hasValue) {
      const std::string text = decoded(arguments[++i]);
      writeAll(STD_ERROR_HANDLE, text.data(), text.size());
    } else if (option == L"--out-bytes" && hasValue) {
      writeLetters(STD_OUTPUT_HANDLE, std::wcstoul(arguments[++i], nullptr, 0));
    } else if (option == L"--err-bytes" && hasValue) {
      writeLetters(STD_ERROR_HANDLE, std::wcstoul(arguments[++i], nullptr, 0));
    } else if (option == L"--close-err") {
      CloseHandle(GetStdHandle(STD_ERROR_HANDLE));
      SetStdHandle(STD_ERROR_HANDLE, nullptr);
    } else if (option == L"--stdin") {
      copyInput();
    } else if (option == L"--cwd") {
      wchar_t directory[MAX_PATH + 1] = L"";
      GetCurrentDirectoryW(MAX_PATH + 1, directory);
      const std::string text = narrow(directory) + "\n";
      writeAll(STD_OUTPUT_HANDLE, text.data(), text.size());
    } else if (option == L"--exit" && hasValue) {
      exitCode = std::wcstoul(arguments[++i], nullptr, 0);
    }
  }
  LocalFree(arguments);
  return int(exitCode);
}
