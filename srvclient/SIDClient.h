#pragma once
// The client of the panel's impersonation service: it has the service start a command line
// under the account of a SID, with the child's standard streams on pipes of this process,
// and reads the child's output while it arrives. Exchanges with the service go one at a
// time over the module's one connection (ImpersonationChannel.h).
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "runtime/Sync.h"
#include "srvclient/PipeClient.h"
#include "system/RunTimeSid.h"

class IPipeMessageHandler;

namespace RunTime {

class SIDClient : public PipeClient {
 public:
  // The most output bytes kept, standard output and error together.
  static constexpr uint32_t defaultOutputLimit = 0x1000000;

  // Raises "Unable to create event".
  SIDClient();
  // Stops the input thread and closes every handle; failures are logged, never thrown.
  ~SIDClient() override;

  // Has the service start `commandLine` in `workingDirectory` with `environment` (a block of
  // NUL-terminated entries, as the caller built it; empty for none) under the account of
  // `sid`; returns the child's process handle, owned by the caller. `application` is sent
  // only with `sendApplication`. `forwardInput` copies this process's standard input to the
  // child on a thread of its own; `overlappedOutput` puts the child's output and error on
  // pipe pairs that readOutput can read. Each answer of the service has the time limit of
  // Con::answerTimeLimit; a connection that broke before the service had the command line
  // costs one reconnect, any other failure is final. The handle is refused unless it is of
  // a process other than this one.
  HANDLE execute(const Sid& sid, bool sendApplication, const std::wstring& application, const std::wstring& commandLine,
                 const std::wstring& workingDirectory, const std::wstring& environment, bool forwardInput, bool optionA,
                 bool optionB, bool overlappedOutput, bool optionC);

  // Reads the child's standard output into `outputText` and its standard error into
  // `errorText` (both emptied first), passing each text to `handler` whenever bytes arrive
  // and once more when its stream has ended. Bytes beyond the output limit are read and
  // dropped; a read of no bytes is no end. True once both streams have ended, or once
  // `child` (its process handle) has ended and what the pipes held then has been read: a
  // process it started that holds the pipes is not waited for. False when `stopEvent` was
  // set or `timeout` ms passed first; the bytes of reads that completed by then are kept.
  bool readOutput(std::string& outputText, std::string& errorText, IPipeMessageHandler& handler,
                  HANDLE stopEvent = nullptr, DWORD timeout = INFINITE, HANDLE child = nullptr);

  // Closes this process's end of the child's standard input: the child reads its end. While
  // the input thread writes to it, the close is left to the thread, when the write ends.
  void closeInput() noexcept;

 protected:
  virtual void startInputThread();
  // The input thread's body.
  virtual void copyInput();
  // One write of the input thread to the child's standard input `input`; true when it went.
  virtual bool writeInput(HANDLE input, const char* bytes, DWORD count);
  // readOutput's wait for its streams' reads, the child, the stop event or the time limit:
  // the index of the handle that ended it, as WaitForMultipleObjects gives it.
  virtual DWORD waitForOutput(DWORD count, const HANDLE* handles, DWORD timeout);
  // readOutput's start of an overlapped read of `size` bytes from `pipe`, as ReadFile does it,
  // and its count of the bytes `pipe` holds (0 when it cannot tell).
  virtual BOOL startOutputRead(HANDLE pipe, void* buffer, DWORD size, OVERLAPPED* block);
  virtual DWORD unreadOutput(HANDLE pipe);

 private:
  static unsigned __stdcall stdinThread(void* client);
  void createPipes(bool overlappedOutput);
  HANDLE exchange(const Sid& sid, bool sendApplication, const std::wstring& application,
                  const std::wstring& commandLine, const std::wstring& workingDirectory,
                  const std::wstring& environment, bool optionA, bool optionB, bool optionC, bool& commandSent);
  void stopInputThread();
  void replaceInput(VHandle input) noexcept;
  // Writes `bytes` to the child's standard input, keeping its end open meanwhile.
  bool forwardInput(const char* bytes, DWORD count);

  CriticalSection inputLock_;  // guards the three below, which the input thread uses too
  VHandle inputWrite_;
  bool inputWriting_ = false;   // a write of the input thread uses inputWrite_
  bool inputCloseAsked_ = false;  // closeInput came while it did
  VHandle outputRead_;
  VHandle errorRead_;
  const uint32_t outputLimit_ = defaultOutputLimit;
  VHandle inputRead_, outputWrite_, errorWrite_;  // the child's ends, handed to the service
  VHandle outputEvent_, errorEvent_;
  OVERLAPPED outputBlock_{};
  OVERLAPPED errorBlock_{};
  VHandle inputThread_;
  // 0 not started, 1 stopped before it started, 2 running, 3 asked to stop
  std::atomic<long> inputThreadState_{0};
};

}  // namespace RunTime
