#include "process/vexecutil.h"

#include <algorithm>
#include <vector>

#include "fs/VFile.h"
#include "process/ChildIdentity.h"
#include "process/InteractiveDesktop.h"
#include "process/text/CommandDisplay.h"
#include "runtime/Boundary.h"
#include "runtime/Sync.h"
#include "system/Token.h"

namespace {

// An inheritable duplicate of `handle`, for the child; none for none.
VHandle inheritableCopy(HANDLE handle) {
  // INVALID_HANDLE_VALUE equals the pseudo handle of the current process, so without this test
  // DuplicateHandle would hand the child a handle to this process.
  if (!handle || handle == INVALID_HANDLE_VALUE) return VHandle();
  const HANDLE self = GetCurrentProcess();
  HANDLE copy = nullptr;
  if (!DuplicateHandle(self, handle, self, &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
    throwOsError(L"Unable to duplicate handle", GetLastError(), VLOC("vexecutil::start"));
  return VHandle(copy);
}

VHandle inheritableFile(const std::wstring& name, DWORD access, DWORD share, DWORD disposition, DWORD attributes) {
  VFile file;
  file.open(name, access, share, disposition, attributes);
  return inheritableCopy(file.handle());
}

// A pipe pair of which the parent keeps one end, overlapped when asked; the child gets an
// inheritable clone of the other, of the plain kind, whose original is closed at once.
std::unique_ptr<Con::Pipe> pipeForChild(bool childReads, bool overlapped, std::unique_ptr<Con::Pipe>& parentEnd) {
  std::unique_ptr<Con::Pipe> readEnd, writeEnd;
  if (overlapped)
    Con::createChildPipePair(readEnd, writeEnd, childReads);
  else
    Con::createPipePair(readEnd, writeEnd, false, false);
  std::unique_ptr<Con::Pipe>& original = childReads ? readEnd : writeEnd;
  std::unique_ptr<Con::Pipe> childEnd = original->clone();
  // A server end would disconnect the pipe its clone shares: only its handle goes.
  original->close(true);
  parentEnd = std::move(childReads ? writeEnd : readEnd);
  return childEnd;
}

std::wstring currentDirectory() {
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  DWORD length = GetCurrentDirectoryW(DWORD(buffer.size()), buffer.data());
  // On a short buffer the call returns the size needed with its terminator, otherwise the length
  // without it. A directory of 300 characters first gives 301, the buffer grows to 302 and the
  // second call gives 300. A failure gives an empty string.
  if (length >= buffer.size()) {
    buffer.resize(length + 1);
    length = GetCurrentDirectoryW(DWORD(buffer.size()), buffer.data());
  }
  return std::wstring(buffer.data(), length < buffer.size() ? length : 0);
}

// The working directory is current for the scope; the remembered one comes back on every
// way out. Failures of either change are ignored: the child then starts where we are.
class WorkingDirectoryScope {
 public:
  explicit WorkingDirectoryScope(const std::wstring& directory)
      : remembered_(currentDirectory()), changed_(!directory.empty()) {
    if (changed_) SetCurrentDirectoryW(directory.c_str());
  }
  ~WorkingDirectoryScope() {
    if (changed_ && !remembered_.empty()) SetCurrentDirectoryW(remembered_.c_str());
  }
  WorkingDirectoryScope(const WorkingDirectoryScope&) = delete;
  WorkingDirectoryScope& operator=(const WorkingDirectoryScope&) = delete;

 private:
  std::wstring remembered_;
  bool changed_;
};

// What start() opens for the child only; released when start() ends, on every way out.
struct ChildHandles {
  std::unique_ptr<Con::Pipe> input, output, errors;
  VHandle inputFile, outputFile, errorsCopy;
};

const wchar_t kInteractiveDesktop[] = L"winsta0\\default";
// The most characters of a command line, its terminating zero included.
constexpr size_t kLongestCommandLine = 32767;

HANDLE childInput(const vexecutil& options, ChildHandles& child) {
  if (child.input) return child.input->handle();
  if (options.stdinFile.empty()) return GetStdHandle(STD_INPUT_HANDLE);
  child.inputFile = inheritableFile(options.stdinFile, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN);
  return child.inputFile.get();
}

HANDLE childOutput(const vexecutil& options, ChildHandles& child) {
  if (child.output) return child.output->handle();
  if (options.stdoutFile.empty()) return GetStdHandle(STD_OUTPUT_HANDLE);
  child.outputFile =
      inheritableFile(options.stdoutFile, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  return child.outputFile.get();
}

HANDLE childErrors(const vexecutil& options, ChildHandles& child, HANDLE output) {
  if (child.errors) return child.errors->handle();
  if (!options.stderrToStdout) return GetStdHandle(STD_ERROR_HANDLE);
  // A duplicate shares the file position with the original, so output and errors written to one
  // file follow each other instead of overwriting. With captureStderr set, this line is not
  // reached.
  child.errorsCopy = inheritableCopy(output);
  return child.errorsCopy.get();
}

DWORD creationFlags(const vexecutil& options, bool redirected) {
  DWORD flags = GetPriorityClass(GetCurrentProcess());
  if (options.noWindow) flags |= CREATE_NO_WINDOW;
  if (options.suspended) flags |= CREATE_SUSPENDED;
  if (options.environment) flags |= CREATE_UNICODE_ENVIRONMENT;
  // The new console's window stays hidden through the SW_HIDE that startChild() sets in the same
  // case.
  if (!redirected) flags |= CREATE_NEW_CONSOLE;
  return flags;
}

// As the user of `token` when there is one, after opening the interactive desktop to the
// user's group; handles are inherited exactly when something is redirected.
void createChild(const VHandle& token, const std::wstring& line, const std::wstring& shown, bool redirected, DWORD flags,
                 const void* environment, STARTUPINFOW& startup, PROCESS_INFORMATION& process) {
  std::vector<wchar_t> mutableLine(line.begin(), line.end());
  mutableLine.push_back(L'\0');
  void* const block = const_cast<void*>(environment);
  if (token.valid()) {
    grantInteractiveDesktop(RunTime::tokenGroupClass(token.get()), L"winsta0", L"default");
    if (!CreateProcessAsUserW(token.get(), nullptr, mutableLine.data(), nullptr, nullptr, redirected, flags, block,
                              nullptr, &startup, &process))
      throwOsError(L"CreateProcessAsUser '" + shown + L"'", GetLastError(), VLOC("vexecutil::start"));
  } else if (!CreateProcessW(nullptr, mutableLine.data(), nullptr, nullptr, redirected, flags, block, nullptr, &startup,
                             &process)) {
    throwOsError(L"CreateProcess '" + shown + L"'", GetLastError(), VLOC("vexecutil::start"));
  }
}

}  // namespace

vexecutil::vexecutil() : process_{} {}

vexecutil::~vexecutil() {
  if (process_.hThread) CloseHandle(process_.hThread);
  if (process_.hProcess) CloseHandle(process_.hProcess);
}

// stderrToStdout alone does not count: it takes effect only together with one of these options.
bool vexecutil::hasRedirection() const {
  return captureStdout || stdinPipe || captureStderr || !stdinFile.empty() || !stdoutFile.empty() || useStdHandles;
}

void vexecutil::start() {
  VBOUNDARY("vexecutil::start", L"", [&] { startChild(); });
}

void vexecutil::startChild() {
  const std::wstring line = application.empty() ? commandLine : L"\"" + application + L"\" " + commandLine;
  // Windows refuses a longer line with 206 where Wine cuts it silently: refused here alike.
  if (line.size() >= kLongestCommandLine)
    throwOsError(L"CreateProcess '" + shownLine() + L"'", ERROR_FILENAME_EXCED_RANGE,
                 VLOC("vexecutil::start"));
  ChildHandles child;
  if (stdinPipe) child.input = pipeForChild(true, overlappedPipes, stdinWriter_);
  if (captureStdout) child.output = pipeForChild(false, overlappedPipes, stdoutReader_);
  if (captureStderr) child.errors = pipeForChild(false, overlappedPipes, stderrReader_);

  const bool redirected = hasRedirection();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (redirected) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childInput(*this, child);
    startup.hStdOutput = childOutput(*this, child);
    startup.hStdError = childErrors(*this, child, startup.hStdOutput);
  } else {
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
  }
  std::wstring desktop = kInteractiveDesktop;
  if (!inheritDesktop) startup.lpDesktop = &desktop[0];

  const WorkingDirectoryScope directory(workingDirectory);
  const VHandle token = impersonatedChildToken();
  createChild(token, line, shownLine(), redirected, creationFlags(*this, redirected), environment, startup, process_);
}

std::wstring vexecutil::shownLine() const {
  const std::wstring shown = displayCommandLine.empty() ? cmdDisplayForm(commandLine) : displayCommandLine;
  return application.empty() ? shown : L"\"" + application + L"\" " + shown;
}

namespace {

// Every read costs a round trip through the system whatever its size: the output comes in
// large reads.
constexpr DWORD kOutputReadSize = 64 * 1024;

bool ended(HANDLE process) { return WaitForSingleObject(process, 0) == WAIT_OBJECT_0; }

// What the pipe holds once the child has ended: its last bytes, and perhaps some of a
// process it left behind, whose later output is not waited for. Reads of no bytes on the way
// end nothing.
void drain(Con::OverlappedPipe& pipe, std::vector<char>& buffer,
           const std::function<void(const char*, size_t)>& onBytes) {
  DWORD available = pipe.unreadBytes();
  for (int empty = 0; available > 0 && !pipe.finished() && empty < Con::emptyReadsAllowed;) {
    const DWORD count = pipe.read(buffer.data(), std::min<DWORD>(available, kOutputReadSize), false);
    empty = count ? 0 : empty + 1;
    if (count) onBytes(buffer.data(), count);
    available -= std::min(count, available);
  }
}

}  // namespace

void readChildOutput(Con::Pipe& pipe, HANDLE child, const std::function<void(const char*, size_t)>& onBytes) {
  VBOUNDARY("readChildOutput", L"", [&] {
    std::vector<char> buffer(kOutputReadSize);
    // A plain pipe cannot be waited on beside the child: it is read to its end.
    Con::OverlappedPipe* const overlapped = child ? dynamic_cast<Con::OverlappedPipe*>(&pipe) : nullptr;
    while (!pipe.finished()) {
      DWORD count;
      if (overlapped) {
        count = overlapped->beginRead(buffer.data(), kOutputReadSize, false);
        // The child's end stops the wait; a read that completed before it keeps its bytes.
        if (overlapped->pending()) count = overlapped->complete(child, INFINITE, false);
      } else {
        count = pipe.read(buffer.data(), kOutputReadSize, false);
      }
      if (count) onBytes(buffer.data(), count);
      if (overlapped && ended(child)) return drain(*overlapped, buffer, onBytes);
    }
  });
}

bool vexecutil::waitForExit(DWORD milliseconds) {
  return VBOUNDARY("vexecutil::waitForExit", L"", [&] {
    switch (waitForMultipleObjects(1, &process_.hProcess, false, milliseconds)) {
      case WAIT_OBJECT_0:
      case WAIT_ABANDONED_0:
        return true;
      case WAIT_TIMEOUT:
        return false;
      default:
        throwOsError(L"Lock object", GetLastError(), VLOC("vexecutil::waitForExit"));
    }
  });
}

// STILL_ACTIVE is 259, so a child that really ends with code 259 looks as if it still ran;
// waitForExit() tells the two apart.
DWORD vexecutil::exitCode() {
  return VBOUNDARY("vexecutil::exitCode", L"", [&] {
    DWORD code = 0;
    if (!GetExitCodeProcess(process_.hProcess, &code))
      throwOsError(L"GetExitCodeProcess", GetLastError(), VLOC("vexecutil::exitCode"));
    return code;
  });
}
