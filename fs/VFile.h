#pragma once
// The file layer: an open-file object and single-file functions that raise the vexception
// family, and the RunTime file functions that take a base and a relative path.
#include <windows.h>

#include <string>

// Owns one file handle; the name of the last successful open appears in messages.
class VFile {
 public:
  VFile() = default;
  ~VFile();
  VFile(const VFile&) = delete;
  VFile& operator=(const VFile&) = delete;

  // The name is used as passed in; a file created gets `security`'s descriptor when given. A
  // failed open keeps the previous handle.
  void open(const std::wstring& name, DWORD desiredAccess, DWORD shareMode, DWORD creationDisposition,
            DWORD flagsAndAttributes, SECURITY_ATTRIBUTES* security = nullptr);
  // Bytes read; 0 at the end of the file.
  DWORD read(void* buffer, DWORD count);
  std::string readToEnd();
  // Bytes written; with `requireAll` a short write raises.
  DWORD write(const void* buffer, DWORD count, bool requireAll);
  // The new low position.
  DWORD seek(LONG distanceLow, PLONG distanceHigh, DWORD moveMethod);
  void close() noexcept;

  // One move with MoveFileEx `flags`; a sharing violation names the processes holding the source.
  static void moveEx(const std::wstring& source, const std::wstring& destination, DWORD flags);

  HANDLE handle() const { return handle_; }
  const std::wstring& name() const { return name_; }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  std::wstring name_;
};

// True when the path exists; `isDirectory` then tells whether it is a directory.
bool fileExist(const std::wstring& path, bool* isDirectory = nullptr);
// False for an empty path, else fileExist; `notDirectory` is true unless the path is an existing directory.
bool pathExists(const std::wstring& path, bool* notDirectory = nullptr);
DWORD getFileAttributes(const std::wstring& path);
// Whether `path`, read as a plain or as an extended path, reaches the file that `handle` has
// open, by whatever name (volume and file index are compared, not texts). False when nothing
// can be opened there.
bool namesOpenFile(const std::wstring& path, HANDLE handle);
// Writes the attributes back without `clear` (the read-only bit, for removals).
void setFileAttributes(const std::wstring& path, DWORD clear);
// Gives `destination` the read-only, hidden, system, archive and not-indexed bits of the
// folder `source`; last, once the folder has taken its entries.
void copyFolderAttributes(const std::wstring& source, const std::wstring& destination);
// Copies the file; a sharing violation names the processes holding either path.
void copyFile(const std::wstring& source, const std::wstring& destination, bool failIfExists);
// Moves without replacing (also across volumes), retrying every 100 ms while the source is
// held by another handle; then names the processes holding it.
void renameFile(const std::wstring& source, const std::wstring& destination, int attempts);

namespace RunTime {
// The attribute bits, or INVALID_FILE_ATTRIBUTES when the path does not exist.
DWORD fileAttributes(const std::wstring& base, const std::wstring& relative);
bool fileExists(const std::wstring& base, const std::wstring& relative);
bool fileExists(const std::wstring& path);
}  // namespace RunTime
