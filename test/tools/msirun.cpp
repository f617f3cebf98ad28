// Runs msiexec with this program's own arguments, waits for it and prints its exit
// code in full: Wine hands only the low 8 bits of a process's exit code to Unix. Each
// leading --start-service NAME starts that service first and waits until it runs, so that
// it serves the install from its start.
// Usage: msirun.exe [--start-service NAME]... /i PACKAGE /qn /l*v LOG [PROPERTY=VALUE...]   (any msiexec verb)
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

const wchar_t* skipBlanks(const wchar_t* line)
{
    while (*line == L' ' || *line == L'\t') ++line;
    return line;
}

// The next word of the line, without its quotation marks when it has them.
const wchar_t* nextWord(const wchar_t* line, std::wstring& word)
{
    const bool quoted = *line == L'"';
    if (quoted) ++line;
    const wchar_t* end = line;
    while (*end && (quoted ? *end != L'"' : *end != L' ' && *end != L'\t')) ++end;
    word.assign(line, end);
    if (quoted && *end) ++end;
    return skipBlanks(end);
}

// Starts the service unless it runs already, and waits up to 60 s until it runs.
bool startService(const std::wstring& name)
{
    const SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    const SC_HANDLE service = manager ? OpenServiceW(manager, name.c_str(), SERVICE_START | SERVICE_QUERY_STATUS) : nullptr;
    bool running = false;
    if (service && (StartServiceW(service, 0, nullptr) || GetLastError() == ERROR_SERVICE_ALREADY_RUNNING)) {
        SERVICE_STATUS status = {};
        for (int i = 0; i < 600 && QueryServiceStatus(service, &status); ++i) {
            if (status.dwCurrentState == SERVICE_RUNNING) {
                running = true;
                break;
            }
            if (status.dwCurrentState == SERVICE_STOPPED && i > 0) break;
            Sleep(100);
        }
    }
    if (!running) std::fwprintf(stderr, L"msirun: the service %ls does not run (error %lu)\n", name.c_str(), GetLastError());
    if (service) CloseServiceHandle(service);
    if (manager) CloseServiceHandle(manager);
    return running;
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
    const wchar_t* arguments = argumentsAfterProgramName(GetCommandLineW());
    const std::wstring option = L"--start-service";
    while (std::wstring(arguments).compare(0, option.size() + 1, option + L" ") == 0) {
        std::wstring name;
        arguments = nextWord(skipBlanks(arguments + option.size()), name);
        if (!startService(name)) return 1;
    }
    std::wstring commandLine = L"\"" + program + L"\" " + arguments;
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
    // On a line of its own: the module's console lines reach this output too, without a line end.
    std::printf("\n%lu\n", static_cast<unsigned long>(code));
    return static_cast<int>(code);
}
