// Holds files or folders open with the sharing asked for, so that tests meet the sharing
// violations and holder searches of a live server. Prints "holding <path>" for each path
// once all are open, then waits until its standard input ends and closes the handles.
// Usage: file-holder.exe [--share=SHARE] [--write] PATH...
//   SHARE: any of the letters r, w, d (read, write, delete sharing); without it nothing is shared.
//   --write: the handles may write too (the usual hold of a running program), not only read.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <vector>

namespace {

bool parseShare(const wchar_t* letters, DWORD& share) {
  share = 0;
  for (const wchar_t* c = letters; *c; ++c) {
    switch (*c) {
      case L'r': share |= FILE_SHARE_READ; break;
      case L'w': share |= FILE_SHARE_WRITE; break;
      case L'd': share |= FILE_SHARE_DELETE; break;
      default: return false;
    }
  }
  return true;
}

// Until the writer of the input closes its end; without an input at once.
void waitForEndOfInput() {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  char buffer[256];
  DWORD done = 0;
  while (ReadFile(input, buffer, sizeof buffer, &done, nullptr) && done != 0) {
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  DWORD share = 0, access = GENERIC_READ;
  std::vector<const wchar_t*> paths;
  bool usable = true;
  for (int n = 1; n < argc; ++n) {
    if (std::wcsncmp(argv[n], L"--share=", 8) == 0)
      usable = usable && parseShare(argv[n] + 8, share);
    else if (std::wcscmp(argv[n], L"--write") == 0)
      access |= GENERIC_WRITE;
    else
      paths.push_back(argv[n]);
  }
  if (!usable || paths.empty()) {
    std::fwprintf(stderr, L"usage: file-holder.exe [--share=rwd] [--write] PATH...\n");
    return 2;
  }
  std::vector<HANDLE> held;
  for (const wchar_t* path : paths) {
    // Backup semantics open folders as well as files.
    const HANDLE handle = CreateFileW(path, access, share, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      std::fwprintf(stderr, L"file-holder: cannot open %ls (error %lu)\n", path, GetLastError());
      return 1;
    }
    held.push_back(handle);
  }
  for (const wchar_t* path : paths) std::printf("holding %ls\n", path);
  std::fflush(stdout);
  waitForEndOfInput();
  for (const HANDLE handle : held) CloseHandle(handle);
  return 0;
}
