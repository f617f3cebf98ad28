// Times the INI, configuration and template actions on 64 MiB files through their real
// Commit, against a plain read and rewrite of the same file measured in the same run:
// once through the module's file layer (what the fixes cannot avoid) and once with one
// ReadFile and one WriteFile call. Prints the best of several runs and the ratios.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

#include "actions/Action.h"
#include "actions/FixFileIO.h"
#include "fs/VFile.h"
#include "installer/vmsi.h"
#include "runtime/vexception.h"

namespace {

constexpr size_t kFileBytes = 64u << 20;
constexpr int kRuns = 5;

std::string lines(const std::function<std::string(size_t)>& line) {
  std::string text;
  text.reserve(kFileBytes + 256);
  for (size_t n = 0; text.size() < kFileBytes; ++n) text += line(n);
  return text;
}

// Sections of 64 keys; the section to add to is the last one, so every search runs to the end.
std::string iniText() {
  std::string text = lines([](size_t n) {
    const std::string number = std::to_string(n);
    return (n % 64 == 0 ? "[Section" + number + "]\r\n" : std::string()) + "key" + number + "=value " + number + "\r\n";
  });
  return text + "[Target]\r\nlast=1\r\n";
}

// The directive to replace is in the middle.
std::string confText() {
  const size_t middle = kFileBytes / 2 / 28;
  return lines([middle](size_t n) {
    return n == middle ? std::string("Port 80\r\n") : "Directive" + std::to_string(n) + " some value\r\n";
  });
}

// Every line holds one of the 20 placeholders; half the lines end with a bare line feed.
std::string templateText() {
  return lines([](size_t n) {
    char placeholder[16];
    std::snprintf(placeholder, sizeof placeholder, "{P%02u}", unsigned(n % 20));
    return "setting" + std::to_string(n) + " = " + placeholder + "\\data\\file.txt" + (n % 2 ? "\r\n" : "\n");
  });
}

std::wstring templateParameters(const std::wstring& tpl, const std::wstring& target) {
  std::wstring parameters = tpl + L">" + target;
  for (int i = 0; i < 20; ++i) {
    const std::wstring name = (i < 10 ? L"{P0" : L"{P") + std::to_wstring(i) + L"}";
    parameters += L"," + (i % 3 == 0 ? L"Escape(" + name + L")" : name) + L"=C:\\Program Files\\Tevra\\root" +
                  std::to_wstring(i);
  }
  return parameters;
}

void putRaw(const std::wstring& path, const std::string& bytes) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD done = 0;
  WriteFile(file, bytes.data(), DWORD(bytes.size()), &done, nullptr);
  CloseHandle(file);
}

// What a fix cannot avoid: the file layer's read of the whole file and one write of it.
void readAndRewrite(const std::wstring& path) {
  const std::string bytes = readFileBytes(path);
  VFile file;
  file.open(path, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  file.write(bytes.data(), DWORD(bytes.size()), true);
}

void rawReadAndRewrite(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  std::string bytes(GetFileSize(file, nullptr), '\0');
  DWORD done = 0;
  ReadFile(file, &bytes[0], DWORD(bytes.size()), &done, nullptr);
  CloseHandle(file);
  file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  WriteFile(file, bytes.data(), DWORD(bytes.size()), &done, nullptr);
  CloseHandle(file);
}

double millisecondsOf(const std::function<void()>& work) {
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  work();
  QueryPerformanceCounter(&end);
  return double(end.QuadPart - start.QuadPart) * 1000.0 / double(frequency.QuadPart);
}

struct Case {
  const char* name;
  std::wstring file;          // the file read and rewritten by the baselines
  std::string content;
  std::function<void()> fix;  // the Commit
};

void measure(const Case& c) {
  double layer = 1e30, raw = 1e30, fix = 1e30;
  for (int run = 0; run < kRuns; ++run) {
    putRaw(c.file, c.content);
    layer = std::min(layer, millisecondsOf([&] { readAndRewrite(c.file); }));
    raw = std::min(raw, millisecondsOf([&] { rawReadAndRewrite(c.file); }));
    putRaw(c.file, c.content);
    fix = std::min(fix, millisecondsOf(c.fix));
  }
  std::printf("%-28s %6.1f MiB  fix %8.1f ms  read+rewrite %7.1f ms  ratio %5.2f  |  raw %7.1f ms  ratio %5.2f\n",
              c.name, double(c.content.size()) / (1 << 20), fix, layer, fix / layer, raw, fix / raw);
}

}  // namespace

int main() {
  try {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring folder = std::wstring(temp) + L"tevra-fix-bench\\";
    CreateDirectoryW(folder.c_str(), nullptr);
    vmsi session(0, false);
    const auto commit = [&session](const wchar_t* type, const std::wstring& parameters) {
      return [&session, type, parameters] { Action::CreateAction(type, parameters, L"", true)->Commit(session); };
    };
    const std::wstring ini = folder + L"big.ini", conf = folder + L"big.conf";
    const std::wstring tpl = folder + L"big.tpl", target = folder + L"big.out";
    const std::string iniContent = iniText();
    const std::string templateContent = templateText();
    std::printf("best of %d runs; ratio = fix time / the same file's read and rewrite\n", kRuns);
    measure({"FixIniFile add entry", ini, iniContent, commit(L"FixIniFile", ini + L",Target,extension,mod_a.dll")});
    measure({"FixIniFile already fixed", ini, iniContent, commit(L"FixIniFile", ini + L",Section0,key1,value 1")});
    measure({"FixConfFile replace line", conf, confText(), commit(L"FixConfFile", conf + L",Port,80,8080")});
    putRaw(target, "previous target");
    measure({"FixTemplateFile 20 names", tpl, templateContent,
             commit(L"FixTemplateFile", templateParameters(tpl, target))});
    for (const std::wstring& name : {ini, conf, tpl, target, target + L".bak"}) DeleteFileW(name.c_str());
    RemoveDirectoryW(folder.c_str());
  } catch (const vexception& e) {
    std::fwprintf(stderr, L"benchmark failed: %ls\n", e.fullText().c_str());
    return 1;
  }
  return 0;
}
