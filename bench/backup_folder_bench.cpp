// Backs up a generated tree (by default 20,000 files, 1 GiB, sizes from 1 KiB to a few
// hundred KiB, some empty folders) through the real "BackupFolder" Commit, and copies the
// same tree with Wine's xcopy /E /I /Q /H in the same run. Both start from the same warm
// source and write a fresh destination; prints the best of the runs and the ratio.
// Usage: backup_folder_bench.exe [FILES] [MIB] [RUNS]
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "actions/Action.h"
#include "fs/Removal.h"
#include "installer/vmsi.h"
#include "runtime/vexception.h"

namespace {

// With the default 20,000 files these give 800 folders of 25 files in 40 groups; every tenth
// folder also gets an empty subfolder, so the tree holds 920 folders.
constexpr int kFilesPerFolder = 25;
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

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 20000;
  // The cast comes before the shift, so sizes of 2 GiB and more do not overflow an int.
  const uint64_t bytes = uint64_t(argc > 2 ? std::atoi(argv[2]) : 1024) << 20;
  const int runs = argc > 3 ? std::atoi(argv[3]) : 2;
  try {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring root = std::wstring(temp) + L"tevra-backup-bench";
    // The action is given only `source`; its result is looked for beside it, under the name in
    // `backup`.
    const std::wstring source = root + L"\\site", backup = source + L"_upgrade.bak", copy = root + L"\\xcopy";
    // Clears what an aborted run left behind; otherwise creating the folder below would fail.
    removeDirTree(root, false, false);
    check(CreateDirectoryW(extended(root).c_str(), nullptr), "create the bench folder");
    Totals tree;
    const double generated = secondsOf([&] { tree = generate(source, files, bytes); });
    std::printf("tree: %llu files, %llu folders, %.1f MiB, generated in %.1f s\n",
                static_cast<unsigned long long>(tree.files), static_cast<unsigned long long>(tree.folders),
                double(tree.bytes) / (1 << 20), generated);
    vmsi session(0, false);
    const std::unique_ptr<Action> backupAction = Action::CreateAction(L"BackupFolder", source, L"Backing up", true);
    double best = 1e30, bestXcopy = 1e30;
    // Counting and removing happen outside the timed calls. Each destination is removed before the
    // next run, so both copies always write to a fresh folder.
    for (int run = 0; run < runs; ++run) {
      const double x = secondsOf([&] { xcopy(source, copy); });
      check(countTree(copy) == tree, "xcopy copied a different tree");
      removeDirTree(copy, false, false);
      const double b = secondsOf([&] { backupAction->Commit(session); });
      check(countTree(backup) == tree, "the backup is a different tree");
      removeDirTree(backup, false, false);
      std::printf("run %d: BackupFolder %6.1f s  xcopy %6.1f s  ratio %.2f\n", run + 1, b, x, b / x);
      std::fflush(stdout);
      // The two minimums are kept separately and may come from different runs, so the final ratio
      // need not equal any printed for a single run. Below 1 means the action was faster.
      best = std::min(best, b);
      bestXcopy = std::min(bestXcopy, x);
    }
    std::printf("best of %d: BackupFolder %.1f s, xcopy /E /I /Q /H %.1f s, ratio %.2f (goal at most 0.90)\n", runs, best,
                bestXcopy, best / bestXcopy);
    removeDirTree(root, false, false);
  } catch (const vexception& e) {
    std::fwprintf(stderr, L"benchmark failed: %ls\n", e.fullText().c_str());
    return 1;
  }
  return 0;
}
