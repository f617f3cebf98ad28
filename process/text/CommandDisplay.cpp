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

// The markers' names, for a value given as the argument after them.
bool isSeparateValueName(const std::wstring& argument) {
  return argument == L"-database-user-password" || argument == L"-passwd" || argument == L"-password";
}

}  // namespace

std::wstring maskCommandMarkers(const std::wstring& text) {
  std::wstring masked = text;
  for (const MarkerPair& marker : kCommandMarkers) masked = maskDelimited(masked, marker.opening, marker.closing);
  return masked;
}

std::wstring shownCommandLine(const std::wstring& commandLine) {
  std::vector<std::wstring> arguments = splitCommandLine(commandLine);
  bool valueFollows = false;
  for (std::wstring& argument : arguments) {
    const bool name = isSeparateValueName(argument);
    if (valueFollows) argument = L"*";
    valueFollows = name;
  }
  return maskCommandArguments(arguments);
}

std::wstring cmdDisplayForm(const std::wstring& commandLine) {
  return maskCommandMarkers(shownCommandLine(commandLine));
}
