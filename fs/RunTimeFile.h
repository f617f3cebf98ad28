#pragma once
// The RunTime file functions of the low-level process and script code: paths come as a base
// directory and a relative path (resolved by RunTime::fullPath), failures raise the RunTime::
// family with the display form of the path.
#include <windows.h>

#include <string>
#include <utility>

#include "runtime/Sync.h"

namespace RunTime {

// Owns one directory search of the platform.
class FindHandle {
 public:
  explicit FindHandle(HANDLE search = INVALID_HANDLE_VALUE) : search_(search) {}
  ~FindHandle() {
    if (valid()) FindClose(search_);
  }
  FindHandle(FindHandle&& other) noexcept : search_(std::exchange(other.search_, INVALID_HANDLE_VALUE)) {}
  FindHandle& operator=(FindHandle&&) = delete;
  FindHandle(const FindHandle&) = delete;
  FindHandle& operator=(const FindHandle&) = delete;

  HANDLE get() const { return search_; }
  bool valid() const { return search_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE search_;
};

// Closes what `holder` had, then stores the new handle; raises "Unable to create file '%s'".
void createFile(VHandle& holder, const std::wstring& base, const std::wstring& relative, DWORD access, DWORD share,
                SECURITY_ATTRIBUTES* security, DWORD disposition, DWORD flags);
// Existing file, read access, sharing read and write, sequential scan.
void openForRead(VHandle& holder, const std::wstring& path);
// Created or truncated, write access, sharing read.
void openForWrite(VHandle& holder, const std::wstring& path);
// The first entry of the pattern; an invalid handle when nothing can be listed, unless `raise`.
FindHandle findFirstFile(const std::wstring& base, const std::wstring& relative, WIN32_FIND_DATAW& data, bool raise);
// Appends one line of 8-bit text read from the file position, without its line feed (a
// carriage return stays), and leaves the position after it: true. False at the end of the
// file, with what was read appended. Readers of one file take turns under a whole-file lock.
bool readLine(HANDLE file, std::string& line);

}  // namespace RunTime
