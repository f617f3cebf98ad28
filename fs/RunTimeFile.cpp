/*
 * Opens files and directory searches by base and relative path, and reads text line by line from a
 * raw handle. Line reading takes blocks under a lock and then moves the file position back to just
 * after the line feed, so nothing but that position carries over between calls.
 */
#include "fs/RunTimeFile.h"

#include <cstring>

#include "fs/RunTimePath.h"
#include "runtime/RunTimeError.h"

namespace RunTime {
namespace {

constexpr DWORD kChunk = 4096;

bool readLocked(HANDLE file, std::string& line) {
  char chunk[kChunk];
  for (;;) {
    DWORD done = 0;
    if (!ReadFile(file, chunk, kChunk, &done, nullptr)) {
      const DWORD error = GetLastError();
      if (error != ERROR_BROKEN_PIPE) throwError(L"Unable to read file", error);
      // A pipe whose writer has closed counts as the end of the file.
      done = 0;
    }
    if (done == 0) return false;
    const char* feed = static_cast<const char*>(std::memchr(chunk, '\n', done));
    if (!feed) {
      line.append(chunk, done);
      continue;
    }
    line.append(chunk, size_t(feed - chunk));
    // With "ab\ncd" read, done is 5 and the feed stands at 2, so 5 - 2 - 1 = 2 bytes are given
    // back and the next call starts at "cd".
    const LONG after = LONG(chunk + done - feed - 1);
    // INVALID_SET_FILE_POINTER can also be the low half of a valid position, so only an error set
    // by the call itself proves a failure.
    SetLastError(ERROR_SUCCESS);
    if (after != 0 && SetFilePointer(file, -after, nullptr, FILE_CURRENT) == INVALID_SET_FILE_POINTER &&
        GetLastError() != ERROR_SUCCESS)
      throwError(L"Unable to change file pointer", GetLastError());
    return true;
  }
}

}  // namespace

void createFile(VHandle& holder, const std::wstring& base, const std::wstring& relative, DWORD access, DWORD share,
                SECURITY_ATTRIBUTES* security, DWORD disposition, DWORD flags) {
  const std::wstring path = fullPath(base, relative);
  // The old handle goes first: still open, its share mode could block reopening the same file.
  // After a failed open the holder is therefore empty.
  holder.reset();
  const HANDLE file = CreateFileW(path.c_str(), access, share, security, disposition, flags, nullptr);
  if (!file || file == INVALID_HANDLE_VALUE) throwError(L"Unable to create file '%s'", GetLastError(), displayPath(path));
  holder.reset(file);
}

void openForRead(VHandle& holder, const std::wstring& path) {
  createFile(holder, std::wstring(), path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
             FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL);
}

void openForWrite(VHandle& holder, const std::wstring& path) {
  createFile(holder, std::wstring(), path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
}

FindHandle findFirstFile(const std::wstring& base, const std::wstring& relative, WIN32_FIND_DATAW& data, bool raise) {
  const std::wstring pattern = fullPath(base, relative);
  FindHandle search(FindFirstFileW(pattern.c_str(), &data));
  if (!search.valid() && raise) throwError(L"Unable to read directory (%s)", GetLastError(), displayPath(pattern));
  return search;
}

bool readLine(HANDLE file, std::string& line) {
  // Offset 0 with the largest length covers the whole file; the unlock calls must name the same
  // range.
  OVERLAPPED whole{};
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole))
    throwError(L"Unable to lock file  (%X%X)", GetLastError(), unsigned(MAXDWORD), unsigned(MAXDWORD));
  bool complete = false;
  try {
    complete = readLocked(file, line);
  } catch (...) {
    UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &whole);
    throw;
  }
  if (!UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &whole))
    throwError(L"Unable to unlock file  (%X%X)", GetLastError(), unsigned(MAXDWORD), unsigned(MAXDWORD));
  return complete;
}

}  // namespace RunTime
