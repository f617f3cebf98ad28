// Backs up a generated tree (by default 20,000 files, 1 GiB, sizes from 1 KiB to a few
// hundred KiB, some empty folders) through the real "BackupFolder" Commit, and copies the
// same tree with Wine's xcopy /E /I /Q /H in the same run; for scale also with a bare walk
// of FindFirstFile and CopyFile, the platform's floor for a copy file by file. All start from
// the same warm source and write a fresh destination; prints each run, the best of the runs
// and the ratios. Then, for memory, it backs up and restores two trees of small files in
// folders of ten (by default 20,000 files in 2,000 folders and 200,000 in 20,000) and prints
// the peak of the heap that each action used: it follows the deepest folder's listing, not
// the whole tree.
// Usage: backup_folder_bench.exe [FILES] [MIB] [RUNS] [SCALE_FILES]   (SCALE_FILES 0: no memory runs)
#include <windows.h>

#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "actions/Action.h"
#include "fs/Removal.h"
#include "installer/vmsi.h"
#include "runtime/vexception.h"

namespace {

// The heap that C++ code of this program holds, and its peak since the last reset.
std::atomic<size_t> heapNow{0}, heapPeak{0};
constexpr size_t kHeader = 16;

void resetHeapPeak() { heapPeak = heapNow.load(); }

}  // namespace

void* operator new(size_t size) {
  void* block = std::malloc(size + kHeader);
  if (!block) throw std::bad_alloc();
  *static_cast<size_t*>(block) = size;
  const size_t now = heapNow += size;
  for (size_t peak = heapPeak; now > peak && !heapPeak.compare_exchange_weak(peak, now);) {
  }
  return static_cast<char*>(block) + kHeader;
}

void operator delete(void* pointer) noexcept {
  if (!pointer) return;
  void* block = static_cast<char*>(pointer) - kHeader;
  heapNow -= *static_cast<size_t*>(block);
  std::free(block);
}

void operator delete(void* pointer, size_t) noexcept { operator delete(pointer); }

namespace {

constexpr int kFilesPerFolder = 25;
constexpr DWORD kSettle = 5000;
constexpr int kFoldersPerGroup = 20;
// Relative sizes of a run of twenty files: many small ones, a few large ones.
constexpr int kPattern[] = {1, 2, 3, 4, 6, 8, 12, 16, 24, 32, 1, 2, 4, 8, 16, 48, 64, 128, 256, 400};

// What a tree holds, without its root folder. generate() fills one while writing and countTree()
// another from disk; a copy passes when the two are equal. Names and contents are not compared.
struct Totals {
  uint64_t files = 0, folders = 0, bytes = 0;
  bool operator==(const Totals& other) const {
    return files == other.files && folders == other.folders && bytes == other.bytes;
  }
};

// The prefix lifts the MAX_PATH limit but also turns off path normalization, so `path` must be
// absolute and use backslashes.
std::wstring extended(const std::wstring& path) { return L"\\\\?\\" + path; }

// ExitProcess unwinds nothing, so a failed check leaves the bench folder on disk; the next start
// removes it. After a tree mismatch the printed error number is merely the thread's last error.
void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "benchmark failed: %s (error %lu)\n", what, GetLastError());
    ExitProcess(1);
  }
}

// Files of sizes that add up to about `bytes`, filled from one reused block of noise.
Totals generate(const std::wstring& root, int files, uint64_t bytes) {
  std::vector<char> noise(1 << 20);
  // Xorshift needs a nonzero state, since zero would only produce zeros. The fixed seed gives the
  // same contents in every run.
  uint32_t state = 0x9E3779B9u;
  for (char& c : noise) {
    state ^= state << 13, state ^= state >> 17, state ^= state << 5;
    c = char(state);
  }
  // One unit of kPattern is worth bytes / patternSum. By default the sum is 1000 * 1035, so 1 GiB
  // gives files from 1037 bytes (1 unit) to about 405 KiB (400 units).
  uint64_t patternSum = 0;
  for (int n = 0; n < files; ++n) patternSum += kPattern[n % 20];
  Totals made;
  check(CreateDirectoryW(extended(root).c_str(), nullptr), "create the source");
  std::wstring folder;
  for (int n = 0; n < files; ++n) {
    const int index = n / kFilesPerFolder;
    if (n % kFilesPerFolder == 0) {
      const std::wstring group = root + L"\\group" + std::to_wstring(index / kFoldersPerGroup);
      // A group is made just before its first folder, because CreateDirectoryW does not create
      // missing parents.
      if (index % kFoldersPerGroup == 0) CreateDirectoryW(extended(group).c_str(), nullptr), ++made.folders;
      folder = group + L"\\folder" + std::to_wstring(index);
      check(CreateDirectoryW(extended(folder).c_str(), nullptr), "create a folder");
      ++made.folders;
      if (index % 10 == 0) CreateDirectoryW(extended(folder + L"\\empty").c_str(), nullptr), ++made.folders;
    }
    // Multiplying before dividing keeps the precision. The division rounds down, so the total can
    // fall slightly short of `bytes`, which is why the real sizes are summed below.
    const uint64_t size = uint64_t(kPattern[n % 20]) * bytes / patternSum;
    const HANDLE file = CreateFileW(extended(folder + L"\\file" + std::to_wstring(n) + L".dat").c_str(), GENERIC_WRITE, 0,
                                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    check(file != INVALID_HANDLE_VALUE, "create a file");
    for (uint64_t written = 0; written < size;) {
      // Each file starts at its own offset into the noise, n % 4096, so neighbours differ. The
      // chunk is shortened by that offset to stay inside the block; larger files repeat it.
      const DWORD chunk = DWORD(std::min<uint64_t>(size - written, noise.size() - (n % 4096)));
      DWORD done = 0;
      check(WriteFile(file, noise.data() + n % 4096, chunk, &done, nullptr), "write a file");
      written += done;
    }
    CloseHandle(file);
    ++made.files;
    made.bytes += size;
  }
  return made;
}

// Adds to `totals` rather than resetting it, so the recursion shares one sum. A folder that cannot
// be listed counts as empty and then shows up as a mismatch.
void count(const std::wstring& folder, Totals& totals) {
  WIN32_FIND_DATAW entry;
  const HANDLE search = FindFirstFileW(extended(folder + L"\\*").c_str(), &entry);
  for (BOOL more = search != INVALID_HANDLE_VALUE; more; more = FindNextFileW(search, &entry)) {
    // Following these two entries would recurse without end.
    if (std::wcscmp(entry.cFileName, L".") == 0 || std::wcscmp(entry.cFileName, L"..") == 0) continue;
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      ++totals.folders;
      count(folder + L"\\" + entry.cFileName, totals);
    } else {
      ++totals.files;
      totals.bytes += (uint64_t(entry.nFileSizeHigh) << 32) | entry.nFileSizeLow;
    }
  }
  if (search != INVALID_HANDLE_VALUE) FindClose(search);
}

Totals countTree(const std::wstring& root) {
  Totals totals;
  count(root, totals);
  return totals;
}

double secondsOf(const std::function<void()>& work) {
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  work();
  QueryPerformanceCounter(&end);
  return double(end.QuadPart - start.QuadPart) / double(frequency.QuadPart);
}

void copyWalk(const std::wstring& source, const std::wstring& destination) {
  check(CreateDirectoryW(extended(destination).c_str(), nullptr), "create a folder of the walk");
  WIN32_FIND_DATAW entry;
  const HANDLE search = FindFirstFileW(extended(source + L"\\*").c_str(), &entry);
  for (BOOL more = search != INVALID_HANDLE_VALUE; more; more = FindNextFileW(search, &entry)) {
    if (std::wcscmp(entry.cFileName, L".") == 0 || std::wcscmp(entry.cFileName, L"..") == 0) continue;
    const std::wstring from = source + L"\\" + entry.cFileName, to = destination + L"\\" + entry.cFileName;
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      copyWalk(from, to);
    else
      check(CopyFileW(extended(from).c_str(), extended(to).c_str(), FALSE), "copy a file of the walk");
  }
  if (search != INVALID_HANDLE_VALUE) FindClose(search);
}

// The measured time includes starting the process. /I makes xcopy take the missing destination for
// a folder instead of asking.
void xcopy(const std::wstring& source, const std::wstring& destination) {
  std::wstring line = L"xcopy.exe \"" + source + L"\" \"" + destination + L"\" /E /I /Q /H";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  // CreateProcessW may write into its command line, hence the mutable buffer.
  check(CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started),
        "start xcopy");
  WaitForSingleObject(started.hProcess, INFINITE);
  // Starts as a failure, so an exit code that cannot be read does not pass for success.
  DWORD code = 1;
  GetExitCodeProcess(started.hProcess, &code);
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  check(code == 0, "xcopy");
}

// `files` small files, ten to a folder, a hundred folders to a group.
void generateScaleTree(const std::wstring& root, int files) {
  static const char bytes[512] = {};
  check(CreateDirectoryW(extended(root).c_str(), nullptr), "create the scale tree");
  std::wstring folder;
  for (int n = 0; n < files; ++n) {
    if (n % 1000 == 0) check(CreateDirectoryW(extended(root + L"\\group" + std::to_wstring(n / 1000)).c_str(), nullptr), "create a group");
    if (n % 10 == 0) {
      folder = root + L"\\group" + std::to_wstring(n / 1000) + L"\\folder" + std::to_wstring(n / 10);
      check(CreateDirectoryW(extended(folder).c_str(), nullptr), "create a folder");
    }
    const HANDLE file = CreateFileW(extended(folder + L"\\file" + std::to_wstring(n) + L".txt").c_str(), GENERIC_WRITE, 0,
                                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    check(file != INVALID_HANDLE_VALUE, "create a file");
    DWORD done = 0;
    check(WriteFile(file, bytes, DWORD(n % 512), &done, nullptr), "write a file");
    CloseHandle(file);
  }
}

size_t peakWorkingSet() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  return GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters) ? counters.PeakWorkingSetSize : 0;
}

// The heap peak of one Commit, in KiB.
double heapPeakOf(vmsi& session, const wchar_t* type, const std::wstring& folder) {
  const std::unique_ptr<Action> action = Action::CreateAction(type, folder, L"Scale", true);
  resetHeapPeak();
  const size_t before = heapNow;
  action->Commit(session);
  return double(heapPeak - before) / 1024;
}

void measureMemory(const std::wstring& root, vmsi& session, int files) {
  const std::wstring tree = root + L"\\scale";
  const double generated = secondsOf([&] { generateScaleTree(tree, files); });
  const double backup = heapPeakOf(session, L"BackupFolder", tree);
  const double restore = heapPeakOf(session, L"RestoreFolder", tree);
  check(countTree(tree).files == uint64_t(files), "the restored tree lacks files");
  std::printf("memory: %d files in %d folders (generated in %.0f s): heap peak BackupFolder %.0f KiB, RestoreFolder %.0f KiB; "
              "process working set peak so far %.1f MiB\n",
              files, files / 10 + files / 1000, generated, backup, restore, double(peakWorkingSet()) / (1 << 20));
  std::fflush(stdout);
  // Through the holding folder: Wine sometimes keeps a deleted name for a moment.
  removeDirTree(tree, true, true);
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 20000;
  const uint64_t bytes = uint64_t(argc > 2 ? std::atoi(argv[2]) : 1024) << 20;
  const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
  const int scaleFiles = argc > 4 ? std::atoi(argv[4]) : 200000;
  try {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring root = std::wstring(temp) + L"tevra-backup-bench";
    const std::wstring source = root + L"\\site", backup = source + L"_upgrade.bak", copy = root + L"\\xcopy";
    removeDirTree(root, false, false);
    check(CreateDirectoryW(extended(root).c_str(), nullptr), "create the bench folder");
    Totals tree;
    const double generated = secondsOf([&] { tree = generate(source, files, bytes); });
    std::printf("tree: %llu files, %llu folders, %.1f MiB, generated in %.1f s\n",
                static_cast<unsigned long long>(tree.files), static_cast<unsigned long long>(tree.folders),
                double(tree.bytes) / (1 << 20), generated);
    vmsi session(0, false);
    const std::unique_ptr<Action> backupAction = Action::CreateAction(L"BackupFolder", source, L"Backing up", true);
    // Each copy is checked against the source and removed, and the disk is given time to
    // write back what the last one left in the cache, before the next one starts.
    const auto timed = [&](const std::wstring& destination, const std::function<void()>& copying) {
      Sleep(kSettle);
      const double seconds = secondsOf(copying);
      check(countTree(destination) == tree, "a copy differs from the source");
      removeDirTree(destination, false, false);
      return seconds;
    };
    const std::function<double()> copies[] = {
        [&] { return timed(backup, [&] { backupAction->Commit(session); }); },
        [&] { return timed(copy, [&] { xcopy(source, copy); }); },
        [&] { return timed(copy, [&] { copyWalk(source, copy); }); },
    };
    double best = 1e30, bestXcopy = 1e30, bestWalk = 1e30;
    for (int run = 0; run < runs; ++run) {
      // The write-back of one copy slows the next: each run starts with another of the three.
      double seconds[3];
      for (int n = 0; n < 3; ++n) seconds[(run + n) % 3] = copies[(run + n) % 3]();
      const double b = seconds[0], x = seconds[1], w = seconds[2];
      std::printf("run %d: BackupFolder %6.1f s  xcopy %6.1f s  ratio %.2f  |  CopyFile walk %6.1f s  ratio %.2f\n",
                  run + 1, b, x, b / x, w, b / w);
      std::fflush(stdout);
      best = std::min(best, b);
      bestXcopy = std::min(bestXcopy, x);
      bestWalk = std::min(bestWalk, w);
    }
    std::printf("best of %d: BackupFolder %.1f s, xcopy /E /I /Q /H %.1f s, ratio %.2f (goal at most 0.90); "
                "CopyFile walk %.1f s, ratio %.2f\n",
                runs, best, bestXcopy, best / bestXcopy, bestWalk, best / bestWalk);
    std::fflush(stdout);
    removeDirTree(source, false, false);
    if (scaleFiles > 0) {
      measureMemory(root, session, scaleFiles / 10);
      measureMemory(root, session, scaleFiles);
    }
    removeDirTree(root, false, false);
  } catch (const vexception& e) {
    std::fwprintf(stderr, L"benchmark failed: %ls\n", e.fullText().c_str());
    return 1;
  }
  return 0;
}
