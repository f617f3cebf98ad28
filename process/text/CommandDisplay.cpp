#include "process/text/CommandDisplay.h"

#include "entry/text/Masking.h"
#include "process/text/CommandLine.h"

namespace {

struct MarkerPair {
  const wchar_t* opening;
  const wchar_t* closing;
};

const MarkerPair kCommandMarkers[] = {
    {L"-database-user-password ", L" "},
    {L"-password=\"", L"\""},
    {L"-password=", L" "},
    {L"-passwd \"", L"\""},
    {L"-password ", L"\""},
};

}  // namespace

std::wstring maskCommandMarkers(const std::wstring& text) {
  std::wstring masked = text;
  for (const MarkerPair& marker : kCommandMarkers) masked = maskDelimited(masked, marker.opening, marker.closing);
  return masked;
}

std::wstring shownCommandLine(const std::wstring& commandLine) {
  return maskCommandLine(maskCommandMarkers(commandLine));
}

std::wstring cmdDisplayForm(const std::wstring& commandLine) {
  return maskCommandMarkers(shownCommandLine(commandLine));
}
