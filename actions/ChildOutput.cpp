#include "actions/ChildOutput.h"

#include <vector>

#include "installer/vmsi.h"
#include "process/text/ChildOutputLines.h"
#include "runtime/Strings.h"

namespace {

// Every read costs a round trip through the system whatever its size: the output comes
// in large reads, and the lines are the same as a reading byte by byte gives.
constexpr DWORD kReadSize = 64 * 1024;

}  // namespace

std::wstring logChildOutput(Con::Pipe& pipe, vmsi& session) {
  session.logInfo(L"Output:");
  ChildOutputLines output;
  // The line goes out as it stands: "%s" of it would be the same text, ending at a NUL as
  // the message record's field does, at the cost of two formatting passes per line.
  const auto logLine = [&session](std::string_view line) { session.logInfo(wstr(std::string(line), CP_ACP)); };
  std::vector<char> buffer(kReadSize);
  while (const DWORD count = pipe.read(buffer.data(), kReadSize, false)) output.feed(buffer.data(), count, logLine);
  output.finish(logLine);
  return wstr(output.output(), CP_ACP);
}
