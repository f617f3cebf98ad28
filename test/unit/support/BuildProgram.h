#pragma once
// The programs of the build lie beside the test programs.
#include <windows.h>

#include <string>

inline std::wstring buildProgram(const std::wstring& name) {
  wchar_t program[MAX_PATH + 1] = L"";
  GetModuleFileNameW(nullptr, program, MAX_PATH + 1);
  const std::wstring path = program;
  return path.substr(0, path.rfind(L'\\') + 1) + name;
}
