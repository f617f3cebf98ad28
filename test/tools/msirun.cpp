// Runs msiexec with this program's own arguments, waits for it and prints its exit
// code in full: Wine hands only the low 8 bits of a process's exit code to Unix.
// Usage: msirun.exe /i PACKAGE /qn /l*v LOG [PROPERTY=VALUE...]   (any msiexec verb)
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

class Handle {
public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() { CloseHandle(h_); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }

private:
    HANDLE h_;
};

// The arguments exactly as we received them, so msiexec parses the quoting itself.
// The program name ends at its closing quote, or at the first blank when unquoted.
const wchar_t* argumentsAfterProgramName(const wchar_t* line)
{
    if (*line == L'"') {
        ++line;
        while (*line && *line != L'"') ++line;
        if (*line) ++line;
    } else {
        while (*line && *line != L' ' && *line != L'\t') ++line;
    }
    while (*line == L' ' || *line == L'\t') ++line;
    return line;
}

std::wstring msiexecPath()
{
    wchar_t dir[MAX_PATH];
    UINT n = GetSystemDirectoryW(dir, MAX_PATH);
    return std::wstring(dir, n) + L"\\msiexec.exe";
}

}  // namespace

int wmain()
{
    const std::wstring program = msiexecPath();
    std::wstring commandLine = L"\"" + program + L"\" " + argumentsAfterProgramName(GetCommandLineW());
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started = {};
    if (!CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &started)) {
        std::fwprintf(stderr, L"msirun: cannot start %ls (error %lu)\n", program.c_str(), GetLastError());
        return 1;
    }
    Handle process(started.hProcess);
    Handle thread(started.hThread);
    DWORD code = 0;
    if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0 || !GetExitCodeProcess(process.get(), &code)) {
        std::fwprintf(stderr, L"msirun: lost msiexec (error %lu)\n", GetLastError());
        return 1;
    }
    std::printf("%lu\n", static_cast<unsigned long>(code));
    return static_cast<int>(code);
}
