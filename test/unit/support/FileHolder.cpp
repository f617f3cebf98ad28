#include "support/FileHolder.h"

#include <stdexcept>

#include "fs/OpenFileHolders.h"
#include "runtime/Strings.h"

namespace {

std::wstring holderProgram() {
  wchar_t self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, length);
  return path.substr(0, path.rfind(L'\\') + 1) + L"file-holder.exe";
}

// Both ends start inheritable; the caller must take that back for the ends it keeps.
void pipe(VHandle& read, VHandle& write) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE r = nullptr, w = nullptr;
  if (!CreatePipe(&r, &w, &inherit, 0)) throw std::runtime_error("CreatePipe failed");
  read.reset(r);
  write.reset(w);
}

// Reads the child's output until it has reported every handle as held.
void awaitHolding(HANDLE output, size_t count) {
  std::string text;
  char buffer[512];
  DWORD done = 0;
  size_t lines = 0;
  while (lines < count && ReadFile(output, buffer, sizeof buffer, &done, nullptr) && done != 0) {
    text.append(buffer, done);
    // Counted afresh over the whole text, because a read may end in the middle of a "holding "
    // marker.
    lines = 0;
    for (size_t at = text.find("holding "); at != std::string::npos; at = text.find("holding ", at + 1)) ++lines;
  }
  if (lines < count) throw std::runtime_error("file-holder.exe did not hold its files: " + text);
}

}  // namespace

FileHolder::FileHolder(const std::vector<std::wstring>& paths, const std::wstring& share, bool write) {
  commandLine_ = L"\"" + holderProgram() + L"\"";
  if (!share.empty()) commandLine_ += L" --share=" + share;
  if (write) commandLine_ += L" --write";
  for (const std::wstring& path : paths) commandLine_ += L" \"" + path + L"\"";
  VHandle childInput, childOutput, output;
  pipe(childInput, input_);
  pipe(output, childOutput);
  SetHandleInformation(input_.get(), HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(output.get(), HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = childInput.get();
  startup.hStdOutput = childOutput.get();
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION started{};
  std::wstring line = commandLine_;
  if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &started))
    throw std::runtime_error("cannot start file-holder.exe");
  CloseHandle(started.hThread);
  process_.reset(started.hProcess);
  pid_ = started.dwProcessId;
  childOutput.reset();
  awaitHolding(output.get(), paths.size());
}

void FileHolder::release() {
  if (!process_.valid()) return;
  input_.reset();
  // The child gets ten seconds to leave by itself before it is terminated; the wait that follows
  // makes sure its handles are closed.
  if (WaitForSingleObject(process_.get(), 10000) != WAIT_OBJECT_0) TerminateProcess(process_.get(), 1);
  WaitForSingleObject(process_.get(), INFINITE);
  process_.reset();
}

std::wstring FileHolder::description() const {
  return formatString(L"PID(%d) '%s'", int(pid_), RunTime::processImageName(process_.get()));
}
