// Times 64 KiB reads of a stream through Con::OverlappedPipe::read against the same reads
// made with bare system calls in the same run: an overlapped ReadFile and its result (the
// floor), the same with a ResetEvent before each read, and a synchronous ReadFile from an
// anonymous pipe. A writer thread feeds each pipe with 64 KiB writes. Prints the best of
// several runs, the cost of one read and the ratios to the floor.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "pipe/Pipe.h"
#include "runtime/vexception.h"
#include "runtime/Sync.h"

namespace {

constexpr DWORD kChunk = 64 << 10;
constexpr size_t kStreamBytes = size_t(16) << 20;
constexpr int kRuns = 25;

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

Result bareOverlapped(bool resetFirst) {
  std::unique_ptr<Con::Pipe> readEnd, writeEnd;
  Con::createPipePair(readEnd, writeEnd, false, true);
  Writer writer(pairWriter(writeEnd));
  OVERLAPPED request{};
  request.hEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  const Result result = timeReads([&](char* buffer) -> DWORD {
    if (resetFirst) ResetEvent(request.hEvent);
    DWORD done = 0;
    if (!ReadFile(readEnd->handle(), buffer, kChunk, nullptr, &request) && GetLastError() != ERROR_IO_PENDING) return 0;
    return GetOverlappedResult(readEnd->handle(), &request, &done, TRUE) ? done : 0;
  });
  CloseHandle(request.hEvent);
  return result;
}

Result bareLibraryWait() {
  std::unique_ptr<Con::Pipe> readEnd, writeEnd;
  Con::createPipePair(readEnd, writeEnd, false, true);
  Writer writer(pairWriter(writeEnd));
  OVERLAPPED request{};
  request.hEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  const Result result = timeReads([&](char* buffer) -> DWORD {
    DWORD done = 0;
    if (!ReadFile(readEnd->handle(), buffer, kChunk, nullptr, &request)) {
      if (GetLastError() != ERROR_IO_PENDING) return 0;
      waitForMultipleObjects(1, &request.hEvent, false, INFINITE);
    }
    return GetOverlappedResult(readEnd->handle(), &request, &done, TRUE) ? done : 0;
  });
  CloseHandle(request.hEvent);
  return result;
}
Result bareAlertable() {
  std::unique_ptr<Con::Pipe> readEnd, writeEnd;
  Con::createPipePair(readEnd, writeEnd, false, true);
  Writer writer(pairWriter(writeEnd));
  OVERLAPPED request{};
  request.hEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  const Result result = timeReads([&](char* buffer) -> DWORD {
    DWORD done = 0;
    if (!ReadFile(readEnd->handle(), buffer, kChunk, nullptr, &request)) {
      if (GetLastError() != ERROR_IO_PENDING) return 0;
      WaitForMultipleObjectsEx(1, &request.hEvent, false, INFINITE, TRUE);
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
        {"bare overlapped ReadFile (floor)", [] { return bareOverlapped(false); }, {}},
        {"bare overlapped ReadFile + ResetEvent", [] { return bareOverlapped(true); }, {}},
        {"Con::OverlappedPipe::read", throughClass, {}},
        {"anonymous pipe, synchronous ReadFile", anonymous, {}},
        {"bare + library wait", bareLibraryWait, {}},
        {"bare + alertable wait", bareAlertable, {}},
    };
    std::printf("%zu MiB in 64 KiB reads, best of %d runs taken in turns\n", kStreamBytes >> 20, kRuns);
    for (int run = 0; run < kRuns; ++run)
      for (Variant& variant : variants) {
        const Result next = variant.run();
        if (run == 0 || next.us < variant.best.us) variant.best = next;
      }
    for (const Variant& variant : variants) print(variant.name, variant.best, variants[0].best);
    countPending();
  } catch (const vexception& failure) {
    std::printf("%ls\n", failure.fullText().c_str());
    return 1;
  }
  return 0;
}
