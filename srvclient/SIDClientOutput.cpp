#include <algorithm>
#include <functional>
#include <vector>

#include "installer/vmsi.h"
#include "pipe/Pipe.h"
#include "runtime/Boundary.h"
#include "runtime/RunTimeError.h"
#include "srvclient/SIDClient.h"

namespace RunTime {

namespace {

// Large reads: every read is a round trip to the system (and under Wine through its
// server), so the count of reads, not their size, sets the pace.
constexpr DWORD readSize = 0x10000;

bool endOfStream(DWORD error) { return error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE; }

// Starts an overlapped read, as ReadFile does, and counts the bytes a pipe holds.
using StartRead = std::function<BOOL(HANDLE pipe, void* buffer, DWORD size, OVERLAPPED* block)>;
using CountUnread = std::function<DWORD(HANDLE pipe)>;

// One of the child's two streams and its outstanding read.
class OutputStream {
 public:
  OutputStream(HANDLE pipe, OVERLAPPED& block, std::string& text, const StartRead& start, const CountUnread& count)
      : pipe_(pipe), block_(block), text_(text), start_(start), count_(count), buffer_(readSize) {}
  // A read still in progress is cancelled and waited for: it must not outlive the buffer.
  ~OutputStream() { cancel(); }
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;

  bool ended() const { return ended_; }
  bool pending() const { return pending_; }
  HANDLE event() const { return block_.hEvent; }
  bool completed() const { return pending_ && HasOverlappedIoCompleted(&block_); }

  // Starts the next read unless one is outstanding or the stream has ended. A read that
  // finishes at once signals the event like any other and is taken by finish().
  void startRead() {
    if (ended_ || pending_) return;
    if (start_(pipe_, buffer_.data(), readSize, &block_)) {
      pending_ = true;
      return;
    }
    const DWORD error = GetLastError();
    if (endOfStream(error)) ended_ = true;
    else if (error == ERROR_IO_PENDING) pending_ = true;
    else throwError(L"Unable to read pipe", error);
  }

  // Takes the finished read: its bytes, or none when the stream has ended with it.
  DWORD finish() {
    DWORD count = 0;
    pending_ = false;
    if (GetOverlappedResult(pipe_, &block_, &count, TRUE)) return count;
    const DWORD error = GetLastError();
    if (!endOfStream(error)) throwError(L"Unable to read pipe", error);
    ended_ = true;
    return count;
  }

  // Keeps what fits below `room` of the bytes that arrived; the rest is dropped.
  size_t keep(DWORD count, size_t room) {
    const size_t kept = std::min<size_t>(count, room);
    text_.append(buffer_.data(), kept);
    return kept;
  }

  void tell(IPipeMessageHandler& handler) { handler.onPipeMessage(text_, consumed_, ended_); }

  // Cancels a read still in progress and waits for it: the bytes of a read that completed
  // before the cancel took hold.
  DWORD cancel() noexcept {
    if (!pending_) return 0;
    CancelIoEx(pipe_, &block_);
    DWORD count = 0;
    if (!GetOverlappedResult(pipe_, &block_, &count, TRUE)) {
      if (endOfStream(GetLastError())) ended_ = true;
      count = 0;
    }
    pending_ = false;
    return count;
  }

  // The bytes the pipe holds now; none once the stream has ended.
  DWORD available() const { return ended_ ? 0 : count_(pipe_); }

  // Ends the stream where it stands: what comes later is not read.
  void stop() { ended_ = true; }

 private:
  HANDLE pipe_;
  OVERLAPPED& block_;
  std::string& text_;
  const StartRead& start_;
  const CountUnread& count_;
  std::vector<char> buffer_;
  size_t consumed_ = 0;
  bool pending_ = false;
  bool ended_ = false;
};

}  // namespace

DWORD SIDClient::waitForOutput(DWORD count, const HANDLE* handles, DWORD timeout) {
  return waitForMultipleObjects(count, handles, false, timeout);
}

BOOL SIDClient::startOutputRead(HANDLE pipe, void* buffer, DWORD size, OVERLAPPED* block) {
  return ReadFile(pipe, buffer, size, nullptr, block);
}

DWORD SIDClient::unreadOutput(HANDLE pipe) {
  DWORD count = 0;
  return PeekNamedPipe(pipe, nullptr, 0, nullptr, &count, nullptr) ? count : 0;
}

bool SIDClient::readOutput(std::string& outputText, std::string& errorText, IPipeMessageHandler& handler,
                           HANDLE stopEvent, DWORD timeout, HANDLE child) {
  return boundary("RunTime::SIDClient::readOutput", __LINE__, L"", [&] {
    outputText.clear();
    errorText.clear();
    const StartRead start = [this](HANDLE pipe, void* buffer, DWORD size, OVERLAPPED* block) {
      return startOutputRead(pipe, buffer, size, block);
    };
    const CountUnread count = [this](HANDLE pipe) { return unreadOutput(pipe); };
    OutputStream output(outputRead_.get(), outputBlock_, outputText, start, count);
    OutputStream error(errorRead_.get(), errorBlock_, errorText, start, count);
    OutputStream* const streams[] = {&output, &error};
    size_t kept = 0;
    // Keeps the bytes of a read of `stream`; the handler hears of new bytes and of the end.
    const auto keep = [&](OutputStream& stream, DWORD count) {
      const size_t added = kept < outputLimit_ && count ? stream.keep(count, outputLimit_ - kept) : 0;
      kept += added;
      if (added || stream.ended()) stream.tell(handler);
    };
    const auto take = [&](OutputStream& stream) { keep(stream, stream.finish()); };
    // Stopped: the bytes of reads that completed before the cancel are kept all the same.
    const auto stopReading = [&] {
      for (OutputStream* stream : streams)
        if (!stream->ended()) keep(*stream, stream->cancel());
      return false;
    };
    // The child has ended: what each pipe holds now is read, and reading stops there, also
    // when a process the child started still holds the pipes.
    const auto drain = [&] {
      for (OutputStream* stream : streams) {
        if (stream->ended()) continue;
        keep(*stream, stream->cancel());
        // Reads of no bytes on the way end nothing.
        DWORD left = stream->available();
        for (int empty = 0; left > 0 && !stream->ended() && empty < Con::emptyReadsAllowed;) {
          stream->startRead();
          const DWORD count = stream->pending() ? stream->finish() : 0;
          keep(*stream, count);
          empty = count ? 0 : empty + 1;
          left -= std::min(left, count);
        }
        if (stream->ended()) continue;
        stream->stop();
        stream->tell(handler);
      }
      return true;
    };
    const auto childEnded = [child] { return child && WaitForSingleObject(child, 0) == WAIT_OBJECT_0; };
    for (;;) {
      if (childEnded()) return drain();
      for (OutputStream* stream : streams) {
        const bool wasOpen = !stream->ended();
        stream->startRead();
        if (wasOpen && stream->ended()) stream->tell(handler);
      }
      HANDLE events[4];
      OutputStream* waited[2];
      DWORD count = 0;
      for (OutputStream* stream : streams)
        if (stream->pending()) {
          waited[count] = stream;
          events[count++] = stream->event();
        }
      if (count == 0) return true;
      const DWORD streamsWaited = count;
      // The child's end is seen at the top of the loop.
      if (child) events[count++] = child;
      const DWORD stopIndex = count;
      if (stopEvent) events[count++] = stopEvent;
      const DWORD result = waitForOutput(count, events, timeout);
      if (result >= WAIT_OBJECT_0 && result < WAIT_OBJECT_0 + streamsWaited) {
        OutputStream& signalled = *waited[result - WAIT_OBJECT_0];
        take(signalled);
        // The other stream is not kept waiting behind a busy one.
        for (DWORD i = 0; i < streamsWaited; ++i)
          if (waited[i] != &signalled && waited[i]->completed()) take(*waited[i]);
        continue;
      }
      if (child && result == WAIT_OBJECT_0 + streamsWaited) continue;
      if (result == WAIT_TIMEOUT ||
          (stopEvent && (result == WAIT_OBJECT_0 + stopIndex || result == WAIT_ABANDONED_0 + stopIndex)))
        return stopReading();
      if (result == WAIT_FAILED) throwError(L"Unable to read pipe", GetLastError());
      throwError(L"Unable to read pipe: Unknown state %X", 0, unsigned(result));
    }
  });
}

}  // namespace RunTime
