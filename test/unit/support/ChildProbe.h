#pragma once
// The child program of the runner's tests (test/tools/child-probe.cpp), which lies beside
// the test program, and small helpers around what it reports.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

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
