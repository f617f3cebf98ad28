#include "fs/VFile.h"

#include "fs/OpenFileHolders.h"
#include "fs/RunTimePath.h"
#include "fs/VFileName.h"
#include "runtime/RunTimeError.h"
#include "runtime/Strings.h"
#include "runtime/Sync.h"
#include "runtime/vexception.h"

VFile::~VFile() { close(); }

// Putting the invalid value back makes a second close, or the destructor after a close, do
// nothing.
void VFile::close() noexcept {
  if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  handle_ = INVALID_HANDLE_VALUE;
}

void VFile::open(const std::wstring& name, DWORD desiredAccess, DWORD shareMode, DWORD creationDisposition,
                 DWORD flagsAndAttributes, SECURITY_ATTRIBUTES* security) {
  const HANDLE opened =
      CreateFileW(name.c_str(), desiredAccess, shareMode, security, creationDisposition, flagsAndAttributes, nullptr);
  if (opened == INVALID_HANDLE_VALUE) throwOsError(L"Open file '" + name + L"'", GetLastError(), VLOC("VFile::open"));
  close();
  handle_ = opened;
  name_ = name;
}

DWORD VFile::read(void* buffer, DWORD count) {
  DWORD done = 0;
  // An end-of-file error counts as a normal end: the 0 in done is returned, which is also what
  // stops readToEnd.
  if (!ReadFile(handle_, buffer, count, &done, nullptr) && GetLastError() != ERROR_HANDLE_EOF)
    throwOsError(L"Read from file '" + name_ + L"'", GetLastError(), VLOC("VFile::read"));
  return done;
}

// Reads from the current position, not from the start, and appends raw bytes. With 2500 bytes left
// the chunks are 1024, 1024 and 452, and a fourth read returning 0 ends the loop.
std::string VFile::readToEnd() {
  std::string content;
  char chunk[1024];
  while (const DWORD done = read(chunk, sizeof chunk)) content.append(chunk, done);
  return content;
}

DWORD VFile::write(const void* buffer, DWORD count, bool requireAll) {
  DWORD done = 0;
  if (!WriteFile(handle_, buffer, count, &done, nullptr))
    throwOsError(L"Write to file '" + name_ + L"'", GetLastError(), VLOC("VFile::write"));
  // WriteFile has succeeded here, so there is no system error to report and a plain vexception is
  // raised.
  if (requireAll && done != count)
    throw vexception(formatString(L"Unable to write %d bytes into file '", int(count)) + name_ + L"'",
                     VLOC("VFile::write"));
  return done;
}

void VFile::moveEx(const std::wstring& source, const std::wstring& destination, DWORD flags) {
  if (MoveFileExW(VFileName::toExtendedPath(source).c_str(), VFileName::toExtendedPath(destination).c_str(), flags)) return;
  // Saved at once because the calls below may change the thread's last error. When raiseIfHeld
  // returns without raising, the general error follows.
  const DWORD error = GetLastError();
  raiseIfHeld(error, {source},
              [&](const std::wstring& holders) {
                return formatString(L"Move file '%s' to '%s'. Processes: %s", source, destination, holders);
              },
              VLOC("VFile::moveEx"));
  throwOsError(L"Move file '" + source + L"' to '" + destination + L"'", error, VLOC("VFile::moveEx"));
}

DWORD VFile::seek(LONG distanceLow, PLONG distanceHigh, DWORD moveMethod) {
  // 0xFFFFFFFF is both the failure value and a valid low half: a seek to 0x1FFFFFFFF returns it
  // with 1 in the high half. Only the last error tells them apart, so a stale code must be cleared
  // first.
  SetLastError(ERROR_SUCCESS);
  const DWORD position = SetFilePointer(handle_, distanceLow, distanceHigh, moveMethod);
  if (position == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS)
    throwOsError(L"Unable seek in file '" + name_ + L"'", GetLastError(), VLOC("VFile::seek"));
  return position;
}

bool fileExist(const std::wstring& path, bool* isDirectory) {
  const DWORD attributes = GetFileAttributesW(VFileName::toExtendedPath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    // Only these two codes mean absence; a denied access raises instead. isDirectory is not
    // written for a missing path, so pathExists sets its own variable to false beforehand.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return false;
    throwOsError(L"retrieves attributes for file or directory " + path, error, VLOC("fileExist"));
  }
  if (isDirectory) *isDirectory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return true;
}

bool pathExists(const std::wstring& path, bool* notDirectory) {
  bool directory = false;
  const bool exists = !path.empty() && fileExist(path, &directory);
  if (notDirectory) *notDirectory = !(exists && directory);
  return exists;
}

DWORD getFileAttributes(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(VFileName::toExtendedPath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    throwOsError(formatString(L"GetFileAttributes(%s)", path), GetLastError(), VLOC("getFileAttributes"));
  return attributes;
}

bool namesOpenFile(const std::wstring& path, HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION mine{};
  if (!GetFileInformationByHandle(handle, &mine))
    throwOsError(L"GetFileInformationByHandle", GetLastError(), VLOC("namesOpenFile"));
  // Both spellings: a plain path drops trailing dots and blanks, as the C runtime's opens do,
  // and an extended one reaches beyond MAX_PATH.
  for (const std::wstring& name : {path, VFileName::toExtendedPath(path)}) {
    // No access asked: a file held without any sharing still answers.
    const VHandle other(CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION theirs{};
    if (other.valid() && GetFileInformationByHandle(other.get(), &theirs) &&
        mine.dwVolumeSerialNumber == theirs.dwVolumeSerialNumber && mine.nFileIndexHigh == theirs.nFileIndexHigh &&
        mine.nFileIndexLow == theirs.nFileIndexLow)
      return true;
  }
  return false;
}

void setFileAttributes(const std::wstring& path, DWORD clear) {
  // Only the bits in clear are dropped: 0x21 with clear 0x1 is written back as 0x20. A missing
  // path raises in getFileAttributes before anything is written.
  const DWORD attributes = getFileAttributes(path) & ~clear;
  if (!SetFileAttributesW(VFileName::toExtendedPath(path).c_str(), attributes))
    throwOsError(formatString(L"SetFileAttributes(%s)", path), GetLastError(), VLOC("setFileAttributes"));
}

void copyFolderAttributes(const std::wstring& source, const std::wstring& destination) {
  const DWORD carried = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                        FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  const DWORD attributes = getFileAttributes(source) & carried;
  if (attributes != 0 && !SetFileAttributesW(VFileName::toExtendedPath(destination).c_str(), attributes))
    throwOsError(formatString(L"SetFileAttributes(%s)", destination), GetLastError(), VLOC("copyFolderAttributes"));
}

void copyFile(const std::wstring& source, const std::wstring& destination, bool failIfExists) {
  if (CopyFileW(VFileName::toExtendedPath(source).c_str(), VFileName::toExtendedPath(destination).c_str(), failIfExists))
    return;
  const DWORD error = GetLastError();
  raiseIfHeld(error, {source, destination},
              [&](const std::wstring& holders) {
                return formatString(L"Copy file '%s' to '%s'. Processes: %s", source, destination, holders);
              },
              VLOC("copyFile"));
  throwOsError(L"copy file " + source + L" to " + destination, error, VLOC("copyFile"));
}

void renameFile(const std::wstring& source, const std::wstring& destination, int attempts) {
  if (attempts <= 0) return;
  const std::wstring from = VFileName::toExtendedPath(source), to = VFileName::toExtendedPath(destination);
  DWORD error = ERROR_SUCCESS;
  for (;; --attempts) {
    // MoveFile: an existing destination is an error, and a file may go to another volume.
    if (MoveFileW(from.c_str(), to.c_str())) return;
    error = GetLastError();
    // Only a sharing violation is worth waiting for; other errors end the loop at once. With
    // attempts at 3 there are at most three moves and two pauses, because the count of 1 breaks
    // before sleeping.
    if (error != ERROR_SHARING_VIOLATION || attempts <= 1) break;
    sleep(100);
  }
  raiseIfHeld(error, {source},
              [&](const std::wstring& holders) {
                return formatString(L"Rename file '%s' to '%s'. Processes: %s", source, destination, holders);
              },
              VLOC("renameFile"));
  throwOsError(L"Rename file '" + source + L"' to '" + destination + L"'", error, VLOC("renameFile"));
}

namespace RunTime {

DWORD fileAttributes(const std::wstring& base, const std::wstring& relative) {
  const std::wstring path = fullPath(base, relative);
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) return attributes;
  const DWORD error = GetLastError();
  // An invalid name also counts as absence here, while fileExist raises for it.
  if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND && error != ERROR_INVALID_NAME)
    throwError(L"Unable to get file (%s) attributes", error, displayPath(path));
  return INVALID_FILE_ATTRIBUTES;
}

bool fileExists(const std::wstring& base, const std::wstring& relative) {
  return fileAttributes(base, relative) != INVALID_FILE_ATTRIBUTES;
}

bool fileExists(const std::wstring& path) { return fileExists(std::wstring(), path); }

}  // namespace RunTime
