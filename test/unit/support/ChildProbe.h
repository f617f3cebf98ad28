#pragma once
// The child program of the runner's tests (test/tools/child-probe.cpp), which lies beside
// the test program, and small helpers around what it reports.
#include <windows.h>

#include <cwchar>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pipe/Pipe.h"
#include "support/BuildProgram.h"

inline std::wstring childProbePath() { return buildProgram(L"child-probe.exe"); }

// The probe's command line with these arguments.
inline std::wstring childProbe(const std::wstring& arguments) {
  return L"\"" + childProbePath() + L"\" " + arguments;
}

// Everything the pipe delivers until it ends.
inline std::string readToEnd(Con::Pipe& pipe) {
  std::string text;
  char buffer[4096];
  while (const DWORD count = pipe.read(buffer, sizeof buffer, false)) text.append(buffer, count);
  return text;
}

inline std::string fileBytes(const std::wstring& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The probe's arguments for a child that prints `before`, starts a grandchild that inherits
// its output and sleeps a minute (far longer than any reading of the child may take), prints
// `after` and ends.
inline std::wstring grandchildArguments(const std::wstring& before, const std::wstring& after) {
  return L"--out " + before + L"\\r\\n --grandchild \"--hold 60000\" --out " + after;
}

// Whether the grandchild that the probe reported among `lines` ("grandchild=PID") still runs;
// it is ended either way. False when no line reports one.
inline bool grandchildStillRuns(const std::vector<std::wstring>& lines) {
  for (const std::wstring& line : lines) {
    if (line.rfind(L"grandchild=", 0) != 0) continue;
    const HANDLE grandchild =
        OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, DWORD(std::wcstoul(line.c_str() + 11, nullptr, 10)));
    if (!grandchild) return false;
    const bool running = WaitForSingleObject(grandchild, 0) == WAIT_TIMEOUT;
    TerminateProcess(grandchild, 0);
    WaitForSingleObject(grandchild, 10000);
    CloseHandle(grandchild);
    return running;
  }
  return false;
}
