#pragma once
// Named pipes: plain and overlapped ends, servers and clients, and the uniquely named pipe
// pair that stands in for an anonymous pipe. The peer's going away is never an error: the
// pipe is then finished, and reads and writes move 0 bytes without touching the handle.
// An object is used by one thread at a time.
#include <windows.h>

#include <memory>
#include <string>

#include "runtime/Sync.h"
#include "runtime/vexception.h"

namespace Con {

class Pipe {
 public:
  // Takes ownership of `handle`; none gives a closed, finished pipe.
  explicit Pipe(HANDLE handle = INVALID_HANDLE_VALUE);
  // Owns an inheritable duplicate of the other's handle, with the same access.
  Pipe(const Pipe& other);
  Pipe& operator=(const Pipe&) = delete;
  virtual ~Pipe();

  // Bytes moved; 0 once the peer has gone. With `exact` a shorter transfer raises
  // "Completed only %d of %d bytes". A message longer than `size` fills the buffer and the
  // rest stays for the next read.
  virtual DWORD read(void* buffer, DWORD size, bool exact);
  virtual DWORD write(const void* buffer, DWORD size, bool exact);
  // Closes the handle and marks the pipe finished; server ends flush and disconnect their
  // client first unless `keepConnected`.
  virtual void close(bool keepConnected = false);
  // A Pipe (plain kinds) or an OverlappedPipe (overlapped kinds) owning an inheritable
  // duplicate of the handle.
  virtual std::unique_ptr<Pipe> clone() const;

  HANDLE handle() const { return handle_.get(); }
  bool finished() const { return finished_; }

 protected:
  // The system call failed with `error`: true, and the pipe finished, when the peer has gone.
  bool peerGone(DWORD error);
  // With `exact`, fewer bytes than asked raise "Completed only %d of %d bytes" at `location`.
  static void requireExact(bool exact, DWORD done, DWORD asked, ThrowLocation location);

  VHandle handle_;
  bool finished_ = false;
  DWORD requested_ = 0;  // bytes asked by the overlapped request in progress
};

// Server end of the plain kind, made by the pipe pair.
class ServerPipe : public Pipe {
 public:
  explicit ServerPipe(HANDLE handle) : Pipe(handle) {}
  // Owns the handle from the start, also when the construction fails.
  explicit ServerPipe(VHandle handle) : Pipe(handle.release()) {}
  ~ServerPipe() override;
  void close(bool keepConnected = false) override;
  // Waits until a client has connected; one that connected before counts.
  void connect();

  // An inbound, byte-mode, single-instance pipe with the system's buffer sizes.
  static VHandle create(const std::wstring& name, bool inheritable);
};

class ClientPipe : public Pipe {
 public:
  ClientPipe(const std::wstring& name, DWORD access, DWORD mode, DWORD tryCount)
      : Pipe(create(name, access, mode, tryCount).release()) {}

  // Connects to the existing pipe `name` (see ClientOpening.h for how it is opened), trying
  // up to `tryCount` times while every instance is busy ("PipeConnectTryCount" in the
  // configuration overrides the count), and sets its read mode to `mode`.
  static VHandle create(const std::wstring& name, DWORD access, DWORD mode, DWORD tryCount);
};

// The overlapped block of an overlapped pipe: a manual-reset event, created signalled.
// ReadFile, WriteFile and ConnectNamedPipe reset it themselves when they start a request.
class Overlapped {
 public:
  Overlapped();
  // Duplicates the event. The copy owns no request, so it starts idle.
  Overlapped(const Overlapped& other);
  Overlapped& operator=(const Overlapped&) = delete;

  OVERLAPPED overlapped;
  VHandle event;
  bool completed = true;  // no request in progress
};

// Reads and writes start a request and wait for it without limit.
class OverlappedPipe : public Pipe {
 public:
  explicit OverlappedPipe(HANDLE handle = INVALID_HANDLE_VALUE);
  OverlappedPipe(const OverlappedPipe& other);
  // A request still in progress is cancelled and waited for first.
  ~OverlappedPipe() override;

  DWORD read(void* buffer, DWORD size, bool exact) override;
  DWORD write(const void* buffer, DWORD size, bool exact) override;
  void close(bool keepConnected = false) override;
  std::unique_ptr<Pipe> clone() const override;

  // Start a request: the byte count when it finished at once, else 0 (pending() tells
  // whether it is in progress). The buffer must stay until the request has ended.
  DWORD beginRead(void* buffer, DWORD size, bool exact);
  DWORD beginWrite(const void* buffer, DWORD size, bool exact);
  // Waits for the pending request, and for `stopEvent` when it is not null, up to `timeout`
  // ms (INFINITE: no limit): the byte count. Stopped or timed out, the request is cancelled
  // and the pipe idle again: 0, or the bytes of a request that ended before the cancel.
  DWORD complete(HANDLE stopEvent, DWORD timeout, bool exact);

  bool pending() const { return !overlapped_.completed; }
  // The bytes the pipe holds now, unread; 0 when it cannot tell. Virtual so that a test can
  // count bytes that its reads then deliver.
  virtual DWORD unreadBytes() const;
  // The requests' event, for callers that wait on several pipes while their requests are pending.
  HANDLE event() const { return overlapped_.event.get(); }

 protected:
  // Takes the result of the request that has ended (or waits for it).
  DWORD internalComplete(bool exact);
  // Cancels the request in progress, if any, and waits until it has ended: its byte count.
  DWORD cancelRequest() noexcept;

  Overlapped overlapped_;

 private:
  template <class Transfer>
  DWORD begin(const Transfer& transfer, DWORD size, bool exact, const wchar_t* failure, const char* location);
};

// A writer's write of no bytes completes a read with none, which is no end of the stream. A
// reader that takes only the bytes a pipe was counted to hold goes on past such reads, up to
// this many in a row, so that it never spins.
constexpr int emptyReadsAllowed = 16;

// Server end of the overlapped kind, made by the pipe pair.
class ServerOverlappedPipe : public OverlappedPipe {
 public:
  explicit ServerOverlappedPipe(HANDLE handle) : OverlappedPipe(handle) {}
  // Owns the handle from the start, also when the construction fails.
  explicit ServerOverlappedPipe(VHandle handle) : OverlappedPipe(handle.release()) {}
  ~ServerOverlappedPipe() override;
  void close(bool keepConnected = false) override;
  // Waits until a client has connected; one that connected before counts.
  void connect();

  // As ServerPipe::create, opened for overlapped input and output.
  static VHandle create(const std::wstring& name, bool inheritable);
};

class ClientOverlappedPipe : public OverlappedPipe {
 public:
  ClientOverlappedPipe(const std::wstring& name, DWORD access, DWORD mode, DWORD tryCount)
      : OverlappedPipe(create(name, access, mode, tryCount).release()) {}

  // As ClientPipe::create, opened for overlapped input and output; when every attempt found
  // the pipe busy the error has code 231 (ERROR_PIPE_BUSY).
  static VHandle create(const std::wstring& name, DWORD access, DWORD mode, DWORD tryCount);
};

// A new uniquely named inbound pipe: `readEnd` gets its server end (ServerPipe or
// ServerOverlappedPipe, inheritable as asked), `writeEnd` a connected client end
// (ClientPipe or ClientOverlappedPipe, not inheritable). Both are set only on success.
void createPipePair(std::unique_ptr<Pipe>& readEnd, std::unique_ptr<Pipe>& writeEnd, bool inheritable,
                    bool overlapped);
// As createPipePair of the overlapped kind, not inheritable, but for a child process: the
// end the child gets (the read end when `childReads`, else the write end) is of the plain
// kind. A child reads and writes its standard streams without an OVERLAPPED block, which an
// overlapped handle does not allow: once a process it started shares the handle, its writes
// are reported complete while they are still in progress.
void createChildPipePair(std::unique_ptr<Pipe>& readEnd, std::unique_ptr<Pipe>& writeEnd, bool childReads);

}  // namespace Con
