/*
 * Writes a map of relative paths to disk, reads a folder back into the same kind of map, and makes
 * a Unix symbolic link through the host's ln. The map is flat: a key ending in a backslash is a
 * folder with empty bytes, another key is a file with its contents, so a written tree and a read
 * one can be compared as values. File calls go through the extended path form, while the link code
 * hands the plain paths to Wine to get host names.
 */
#include "support/FileTree.h"

namespace {

// The prefix lifts the MAX_PATH limit but also turns off path normalisation, so callers must pass
// absolute paths with backslashes and no "." or ".." parts. A path that already has it is passed
// through.
std::wstring extended(const std::wstring& path) { return path.compare(0, 4, L"\\\\?\\") == 0 ? path : L"\\\\?\\" + path; }

// `relative` is either empty or ends with a backslash, so the pattern, the keys and the recursion
// can append to it directly.
void readInto(const std::wstring& root, const std::wstring& relative, FileTree& tree) {
  WIN32_FIND_DATAW entry;
  const HANDLE search = FindFirstFileW(extended(root + L"\\" + relative + L"*").c_str(), &entry);
  for (BOOL more = search != INVALID_HANDLE_VALUE; more; more = FindNextFileW(search, &entry)) {
    const std::wstring name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      // Indexing alone creates the entry with empty bytes, which keeps a folder without contents
      // in the result.
      tree[relative + name + L"\\"];
      readInto(root, relative + name + L"\\", tree);
    } else {
      tree[relative + name] = fileBytes(root + L"\\" + relative + name);
    }
  }
  if (search != INVALID_HANDLE_VALUE) FindClose(search);
}

}  // namespace

// Replaces an existing file, but creates no folders: the parent must exist.
void putFile(const std::wstring& path, const std::string& bytes) {
  const HANDLE file = CreateFileW(extended(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD done = 0;
  WriteFile(file, bytes.data(), DWORD(bytes.size()), &done, nullptr);
  CloseHandle(file);
}

std::string fileBytes(const std::wstring& path) {
  // Sharing everything lets a file be read while another handle has it open for writing or
  // deletion.
  const HANDLE file = CreateFileW(extended(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "(missing)";
  std::string bytes(GetFileSize(file, nullptr), '\0');
  DWORD done = 0;
  if (!bytes.empty()) ReadFile(file, &bytes[0], DWORD(bytes.size()), &done, nullptr);
  CloseHandle(file);
  return bytes;
}

void writeTree(const std::wstring& root, const FileTree& tree) {
  CreateDirectoryW(extended(root).c_str(), nullptr);
  for (const auto& item : tree) {
    const std::wstring& relative = item.first;
    // For "a\b\c.txt" this creates "a", then "a\b". A folder that is already there just makes the
    // call fail, which is ignored.
    for (size_t at = relative.find(L'\\'); at != std::wstring::npos; at = relative.find(L'\\', at + 1))
      CreateDirectoryW(extended(root + L"\\" + relative.substr(0, at)).c_str(), nullptr);
    if (relative.back() != L'\\') putFile(root + L"\\" + relative, item.second);
  }
}

FileTree readTree(const std::wstring& root) {
  FileTree tree;
  readInto(root, std::wstring(), tree);
  return tree;
}

namespace {

// The host's name of a path, through Wine's own export of kernel32.
std::string unixName(const std::wstring& path) {
  using Convert = char*(__cdecl*)(const wchar_t*);
  const auto convert = reinterpret_cast<Convert>(GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name"));
  char* name = convert ? convert(path.c_str()) : nullptr;
  if (!name) return std::string();
  std::string text = name;
  HeapFree(GetProcessHeap(), 0, name);
  // Wine shows a link as a directory link only when its target is spelled through drive_c.
  const std::string device = "/dosdevices/c:/";
  const size_t at = text.find(device);
  // For example "/p/dosdevices/c:/x" becomes "/p/drive_c/x"; paths on other drives stay as they
  // are.
  if (at != std::string::npos) text.replace(at, device.size(), "/drive_c/");
  return text;
}

}  // namespace

bool makeFolderLink(const std::wstring& link, const std::wstring& target) {
  const std::string from = unixName(target), to = unixName(link);
  if (from.empty() || to.empty()) return false;
  // Wine hands the words on as they are: the prefix's paths hold no blanks.
  std::wstring line = L"/bin/ln -s " + std::wstring(from.begin(), from.end()) + L" " + std::wstring(to.begin(), to.end());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(L"Z:\\bin\\ln", &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started))
    return false;
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  // Wine cannot wait for a Unix process: the link is awaited instead.
  for (int attempt = 0; attempt < 300; ++attempt) {
    // Both attributes and no others must be set (0x10 | 0x400 = 0x410). With 300 tries 100 ms
    // apart, the wait gives up after about 30 seconds.
    if (GetFileAttributesW(extended(link).c_str()) == (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) return true;
    Sleep(100);
  }
  return false;
}
