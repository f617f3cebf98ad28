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

// The markers' names, for a value given as the argument after them or inside the same
// argument after a blank (a parameter piece quoted whole).
const wchar_t* const kValueNames[] = {L"-database-user-password", L"-passwd", L"-password"};

bool isSeparateValueName(const std::wstring& argument) {
  for (const wchar_t* name : kValueNames)
    if (argument == name) return true;
  return false;
}

// "-passwd" holds neither "password" nor "pwd", so its name=value form is hidden here.
std::wstring withInlineValueHidden(const std::wstring& argument) {
  for (const wchar_t* name : kValueNames) {
    const std::wstring prefix(name);
    if (argument.size() <= prefix.size() || argument.compare(0, prefix.size(), prefix) != 0) continue;
    const wchar_t next = argument[prefix.size()];
    if (next == L' ' || next == L'\t') return prefix + L" *";
    if (next == L'=' && prefix == L"-passwd") return prefix + L"=*";
  }
  return argument;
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
    argument = valueFollows ? std::wstring(L"*") : withInlineValueHidden(argument);
    valueFollows = name;
  }
  return maskCommandArguments(arguments);
}

std::wstring cmdDisplayForm(const std::wstring& commandLine) {
  return maskCommandMarkers(shownCommandLine(commandLine));
}
