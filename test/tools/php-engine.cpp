// A stand-in for the panel's PHP engine, placed as root\admin\engine\php.exe. It reports how
// it was started and then "runs" its script: the first argument that does not start with
// "-" names the script, whose lines of these forms it obeys in order:
//   #out TEXT    TEXT and a line end to standard output
//   #err TEXT    TEXT and a line end to standard error
//   #exit CODE   the exit code (decimal or 0x hexadecimal; 0 without one)
//   #start LINE  starts the command LINE on the engine's standard streams, inheriting every
//                handle, without waiting for it; "grandchild=PID" to standard output
// Each run appends to php-engine-record.txt beside the program (UTF-8): a line "run", then
// "commandline=" with the command line as received, "directory=" with the current
// directory, and "env=" with each entry of its environment block.
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../support/TestProgram.h"

namespace {

std::wstring besideProgram(const wchar_t* name) {
  wchar_t program[MAX_PATH + 1] = L"";
  GetModuleFileNameW(nullptr, program, MAX_PATH + 1);
  const std::wstring path = program;
  return path.substr(0, path.rfind(L'\\') + 1) + name;
}

void record() {
  std::string text = "run\ncommandline=" + utf8(GetCommandLineW()) + "\n";
  wchar_t directory[MAX_PATH + 1] = L"";
  GetCurrentDirectoryW(MAX_PATH + 1, directory);
  text += "directory=" + utf8(directory) + "\n";
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1) text += "env=" + utf8(entry) + "\n";
    FreeEnvironmentStringsW(block);
  }
  appendToFile(besideProgram(L"php-engine-record.txt"), text);
}

void writeLine(DWORD stream, const std::string& text) {
  const std::string line = text + "\r\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(stream), line.data(), DWORD(line.size()), &written, nullptr);
}

std::wstring scriptPath() {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  std::wstring script;
  for (int i = 1; arguments && i < count && script.empty(); ++i)
    if (arguments[i][0] != L'-') script = arguments[i];
  LocalFree(arguments);
  return script;
}

int runScript(const std::wstring& path) {
  std::ifstream script{std::filesystem::path(path)};
  int code = 0;
  for (std::string line; std::getline(script, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("#out ", 0) == 0) writeLine(STD_OUTPUT_HANDLE, line.substr(5));
    else if (line.rfind("#err ", 0) == 0) writeLine(STD_ERROR_HANDLE, line.substr(5));
    else if (line.rfind("#exit ", 0) == 0) code = int(std::strtoul(line.c_str() + 6, nullptr, 0));
    else if (line.rfind("#start ", 0) == 0) writeLine(STD_OUTPUT_HANDLE, startOnOwnStreams(std::wstring(line.begin() + 7, line.end())));
  }
  return code;
}

}  // namespace

int wmain() {
  record();
  return runScript(scriptPath());
}
