#pragma once
// Starts one child process with the chosen redirections; the caller then reads its pipes,
// waits for it and reads its exit code. The child runs under the identity the calling
// thread impersonates when that identity differs from the process's own in administrator
// standing. `start` changes the process's current directory (and, for another identity,
// its window station) for a moment: call it from one thread at a time.
#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "pipe/Pipe.h"

class vexecutil {
 public:
  vexecutil();
  // Closes the process and thread handles and the parent's pipe ends; the child runs on.
  ~vexecutil();
  vexecutil(const vexecutil&) = delete;
  vexecutil& operator=(const vexecutil&) = delete;

  // Options, set before start().
  std::wstring commandLine;           // passed as it stands unless `application` is set
  bool noWindow = false;              // CREATE_NO_WINDOW
  const void* environment = nullptr;  // a Unicode environment block; none inherits ours
  std::wstring application;           // when set, the child's line is "\"application\" commandLine"
  bool captureStderr = false;         // standard error to a pipe of its own
  bool stderrToStdout = false;        // without captureStderr: standard error = standard output
  bool stdinPipe = false;             // standard input from a pipe the runner writes
  bool captureStdout = false;         // standard output to a pipe the runner reads
  bool useStdHandles = false;         // hand standard handles over even when nothing is redirected
  std::wstring workingDirectory;      // current directory while the child is created
  std::wstring stdinFile;             // standard input from this file (without stdinPipe)
  std::wstring stdoutFile;            // standard output to this file, created anew (without captureStdout)
  bool inheritDesktop = false;        // false: the child's desktop is "winsta0\default"
  bool suspended = false;             // CREATE_SUSPENDED; the runner never resumes the child
  bool overlappedPipes = true;        // the pipes are opened for overlapped input and output
  // How messages show commandLine: the caller's display form, the one its own lines use.
  // Empty: cmdDisplayForm of commandLine.
  std::wstring displayCommandLine;

  // Creates the child; call once. A failure leaves no child and puts the current directory back.
  void start();

  // The parent's pipe ends after start(); null for a pipe that was not asked for.
  Con::Pipe* stdinWriter() const { return stdinWriter_.get(); }
  Con::Pipe* stdoutReader() const { return stdoutReader_.get(); }
  Con::Pipe* stderrReader() const { return stderrReader_.get(); }

  // True when the child has ended, false when `milliseconds` ran out (INFINITE: no limit).
  // The wait is alertable and a cancellation point.
  bool waitForExit(DWORD milliseconds);
  // The child's exit code (STILL_ACTIVE while it runs).
  DWORD exitCode();
  const PROCESS_INFORMATION& process() const { return process_; }

 private:
  // Any of the pipes, the files or useStdHandles.
  bool hasRedirection() const;
  void startChild();
  // The child's line as messages show it: the display form after the quoted application.
  std::wstring shownLine() const;

  std::unique_ptr<Con::Pipe> stdinWriter_, stdoutReader_, stderrReader_;
  PROCESS_INFORMATION process_;
};

// Reads `pipe` until it is finished (its writers gone, or closed), handing each piece that
// arrives to `onBytes`; a read of no bytes is no end. With `child` and an overlapped pipe,
// reading stops once the child has ended and what the pipe held then has been read: a
// process that the child started and that inherited the pipe does not hold the caller.
void readChildOutput(Con::Pipe& pipe, HANDLE child, const std::function<void(const char*, size_t)>& onBytes);
