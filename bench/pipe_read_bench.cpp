// Times 64 KiB reads of a stream through Con::OverlappedPipe::read against the same reads
// made with bare system calls in the same run: an overlapped ReadFile and its result (the
// floor); the same with a ResetEvent before each read, or waiting alertably (raw, or through
// the library's wait with its cancellation point) before taking the result; and a synchronous
// ReadFile from an anonymous pipe. A writer thread feeds each pipe with 64 KiB writes. The
// variants run in rotating turns; each prints its best run, the cost of one read and the
// ratio to the floor. Wine's timings swing with the machine's load: compare runs side by side.
#include <windows.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "pipe/Pipe.h"
#include "runtime/Sync.h"
#include "runtime/vexception.h"

namespace {

constexpr DWORD kChunk = 64 << 10;
constexpr size_t kStreamBytes = size_t(16) << 20;
constexpr int kRuns = 30;

double nowUs() {
  LARGE_INTEGER frequency, counter;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&counter);
  return double(counter.QuadPart) * 1e6 / double(frequency.QuadPart);
}

class Writer {
 public:
  explicit Writer(std::function<void(const char*, DWORD)> write) : write_(std::move(write)) {
    thread_ = CreateThread(nullptr, 0, &Writer::run, this, 0, nullptr);
  }
  ~Writer() {
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
  }

 private:
  static DWORD WINAPI run(void* self) {
    auto& writer = *static_cast<Writer*>(self);
    std::vector<char> chunk(kChunk, 'x');
    for (size_t sent = 0; sent < kStreamBytes; sent += kChunk) writer.write_(chunk.data(), kChunk);
    writer.write_(nullptr, 0);
    return 0;
  }
  std::function<void(const char*, DWORD)> write_;
  HANDLE thread_;
};

struct Result {
  double us = 0;
  size_t reads = 0;
};

// `read(buffer)` returns the bytes of one read, 0 at the end of the stream.
Result timeReads(const std::function<DWORD(char*)>& read) {
  std::vector<char> buffer(kChunk);
  Result result;
  size_t received = 0;
  const double started = nowUs();
  while (const DWORD got = read(buffer.data())) {
    received += got;
    ++result.reads;
  }
  result.us = nowUs() - started;
  if (received != kStreamBytes) std::printf("lost bytes: %zu of %zu\n", received, kStreamBytes);
  return result;
}

// The pair's client end, written by the writer thread and closed at the end of the stream.
std::function<void(const char*, DWORD)> pairWriter(std::unique_ptr<Con::Pipe>& end) {
  return [&end](const char* data, DWORD size) {
    if (data)
      end->write(data, size, true);
    else
      end.reset();
  };
}

Result throughClass() {
  std::unique_ptr<Con::Pipe> readEnd, writeEnd;
  Con::createPipePair(readEnd, writeEnd, false, true);
  Writer writer(pairWriter(writeEnd));
  return timeReads([&](char* buffer) { return readEnd->read(buffer, kChunk, false); });
}

// How a bare read waits for a request that is pending.
enum class BareWait { result, resetFirst, libraryWait, alertableWait };

Result bareOverlapped(BareWait how) {
  std::unique_ptr<Con::Pipe> readEnd, writeEnd;
  Con::createPipePair(readEnd, writeEnd, false, true);
  Writer writer(pairWriter(writeEnd));
  OVERLAPPED request{};
  request.hEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  const Result result = timeReads([&](char* buffer) -> DWORD {
    if (how == BareWait::resetFirst) ResetEvent(request.hEvent);
    DWORD done = 0;
    if (!ReadFile(readEnd->handle(), buffer, kChunk, nullptr, &request)) {
      if (GetLastError() != ERROR_IO_PENDING) return 0;
      if (how == BareWait::libraryWait) waitForMultipleObjects(1, &request.hEvent, false, INFINITE);
      if (how == BareWait::alertableWait) WaitForSingleObjectEx(request.hEvent, INFINITE, TRUE);
    }
    return GetOverlappedResult(readEnd->handle(), &request, &done, TRUE) ? done : 0;
  });
  CloseHandle(request.hEvent);
  return result;
}

Result anonymous() {
  HANDLE readHandle, writeHandle;
  CreatePipe(&readHandle, &writeHandle, nullptr, 0);
  Result result;
  {
    Writer writer([&](const char* data, DWORD size) {
      DWORD done;
      if (data)
        WriteFile(writeHandle, data, size, &done, nullptr);
      else
        CloseHandle(writeHandle);
    });
    result = timeReads([&](char* buffer) -> DWORD {
      DWORD done = 0;
      return ReadFile(readHandle, buffer, kChunk, &done, nullptr) ? done : 0;
    });
  }
  CloseHandle(readHandle);
  return result;
}

// How many of the class's reads had to wait for their data.
void countPending() {
  std::unique_ptr<Con::Pipe> readEnd, writeEnd;
  Con::createPipePair(readEnd, writeEnd, false, true);
  Writer writer(pairWriter(writeEnd));
  auto& pipe = static_cast<Con::OverlappedPipe&>(*readEnd);
  std::vector<char> buffer(kChunk);
  size_t reads = 0, pending = 0;
  for (;;) {
    DWORD got = pipe.beginRead(buffer.data(), kChunk, false);
    if (pipe.pending()) {
      ++pending;
      got = pipe.complete(nullptr, INFINITE, false);
    }
    if (!got) break;
    ++reads;
  }
  std::printf("class reads that waited for data: %zu of %zu\n", pending, reads);
}

// Costs of single calls in a tight loop, without a writer competing for the server.
void printCallCosts() {
  constexpr int kCalls = 5000;
  HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  double started = nowUs();
  for (int i = 0; i < kCalls; ++i) ResetEvent(event);
  const double reset = (nowUs() - started) / kCalls;
  started = nowUs();
  for (int i = 0; i < kCalls; ++i) waitForMultipleObjects(1, &event, false, 0);
  const double libraryWait = (nowUs() - started) / kCalls;
  started = nowUs();
  for (int i = 0; i < kCalls; ++i) WaitForSingleObjectEx(event, 0, TRUE);
  const double rawWait = (nowUs() - started) / kCalls;
  CloseHandle(event);
  std::printf("one call: ResetEvent %.1f us; a wait that returns at once: raw %.1f us, the library's %.1f us\n", reset,
              rawWait, libraryWait);
}

void print(const char* name, const Result& result, const Result& floor) {
  std::printf("%-40s %8.1f ms  %6.1f MiB/s  %7.1f us/read  ratio %.3f\n", name, result.us / 1000,
              double(kStreamBytes) / (1 << 20) / (result.us / 1e6), result.us / double(result.reads),
              result.us / floor.us);
}

}  // namespace

int main() {
  try {
    struct Variant {
      const char* name;
      std::function<Result()> run;
      Result best;
    } variants[] = {
        {"bare overlapped ReadFile (floor)", [] { return bareOverlapped(BareWait::result); }, {}},
        {"bare, ResetEvent before each read", [] { return bareOverlapped(BareWait::resetFirst); }, {}},
        {"bare, raw alertable wait", [] { return bareOverlapped(BareWait::alertableWait); }, {}},
        {"bare, the library's wait", [] { return bareOverlapped(BareWait::libraryWait); }, {}},
        {"Con::OverlappedPipe::read", throughClass, {}},
        {"anonymous pipe, synchronous ReadFile", anonymous, {}},
    };
    std::printf("%zu MiB in 64 KiB reads, best of %d runs taken in rotating turns\n", kStreamBytes >> 20, kRuns);
    // Each round starts with another variant, so that none always runs in the same place.
    const size_t count = sizeof variants / sizeof variants[0];
    for (int run = 0; run < kRuns; ++run)
      for (size_t i = 0; i < count; ++i) {
        Variant& variant = variants[(i + size_t(run)) % count];
        const Result next = variant.run();
        if (run == 0 || next.us < variant.best.us) variant.best = next;
      }
    for (const Variant& variant : variants) print(variant.name, variant.best, variants[0].best);
    countPending();
    printCallCosts();
  } catch (const vexception& failure) {
    std::printf("%ls\n", failure.fullText().c_str());
    return 1;
  }
  return 0;
}
