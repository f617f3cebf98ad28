#pragma once
// Another process that holds files or folders open: file-holder.exe, started next to the test
// program, holds its handles until this object closes the child's input.
#include <windows.h>

#include <string>
#include <vector>

#include "runtime/Sync.h"

class FileHolder {
 public:
  // `share`: letters r, w, d for read, write and delete sharing; empty shares nothing. With
  // `write` the handles may write as well as read.
  FileHolder(const std::vector<std::wstring>& paths, const std::wstring& share, bool write = false);
  FileHolder(const std::wstring& path, const std::wstring& share) : FileHolder(std::vector<std::wstring>{path}, share) {}
  ~FileHolder() { release(); }
  FileHolder(const FileHolder&) = delete;
  FileHolder& operator=(const FileHolder&) = delete;

  // Ends the child; its handles are closed when this returns.
  void release();

  DWORD pid() const { return pid_; }
  // "PID(%d) '%s'" with the child's program, as the holder search describes it.
  std::wstring description() const;

 private:
  std::wstring commandLine_;
  VHandle process_;
  VHandle input_;
  DWORD pid_ = 0;
};
