#include "actions/ChildOutput.h"

#include "installer/vmsi.h"
#include "process/text/ChildOutputLines.h"
#include "process/vexecutil.h"
#include "runtime/Strings.h"
#include "srvclient/SIDClient.h"

std::string logChildOutput(Con::Pipe& pipe, HANDLE child, vmsi& session) {
  session.logInfo(L"Output:");
  // As much as the impersonation client keeps of a command's output.
  ChildOutputLines output(RunTime::SIDClient::defaultOutputLimit, childOutputLinePiece);
  // The line goes out as it stands: "%s" of it would be the same text, ending at a NUL as
  // the message record's field does, at the cost of two formatting passes per line.
  const auto logLine = [&session](std::string_view line) { session.logInfo(wstr(std::string(line), CP_ACP)); };
  readChildOutput(pipe, child, [&](const char* bytes, size_t count) { output.feed(bytes, count, logLine); });
  output.finish(logLine);
  return output.output();
}
