// Quoting then splitting gives every argument back, and masking never lets the value of a
// password argument through.
//
// The masking property: for an argument name=value whose name (no "=" in it) holds
// "password" or "pwd", the display form may depend on the value only through the number of
// its non-empty "="-pieces. The check builds the same command line a second time with every
// character of each such value other than "=" replaced by a sentinel that occurs nowhere
// else, and requires the same display form: so no character sequence of a value reaches the
// output, which shows of it only "=*" per piece. The display form must also split back into
// exactly the masked arguments, for built lines and for raw lines whose arguments come out
// of the platform's rules (quotation marks around values, blanks inside them).
//
// The display form hides at least what the markers alone hide after maskCommandLine: in a
// line of names, marker fragments, quotation marks and numbered values, no value that the
// markers hide is shown.
#include "fuzz/FuzzInput.h"
#include "process/text/CommandDisplay.h"
#include "process/text/CommandLine.h"
#include "runtime/text/TextUtil.h"

namespace {

using Arguments = std::vector<std::wstring>;

const std::wstring kAlphabet = L"a\\\" \t=pwd*\u3000\u00e9";
const std::wstring kNameAlphabet = L"a\\\" \t-pwd\u3000";
const wchar_t kSentinel = L'\u00a7';

struct Argument {
  std::wstring name;   // empty for a plain argument
  std::wstring value;  // the whole argument when plain

  std::wstring text() const { return name.empty() ? value : name + L"=" + value; }
  std::wstring withHiddenValue() const {
    std::wstring hidden = value;
    if (!name.empty())
      for (wchar_t& c : hidden)
        if (c != L'=') c = kSentinel;
    return name.empty() ? hidden : name + L"=" + hidden;
  }
};

Argument fuzzArgument(FuzzedDataProvider& data) {
  if (!data.ConsumeBool()) return {L"", fuzzWord(data, kAlphabet, 0, 12)};
  const std::wstring marker = data.ConsumeBool() ? L"password" : L"pwd";
  std::wstring name = fuzzWord(data, kNameAlphabet, 0, 4) + marker + fuzzWord(data, kNameAlphabet, 0, 4);
  return {name, fuzzWord(data, kAlphabet, 1, 12)};
}

std::wstring masked(const std::wstring& argument) {
  std::vector<std::wstring> parts;
  if (!split(argument, L"=", 0, parts)) return argument;
  if (parts[0].find(L"password") == std::wstring::npos && parts[0].find(L"pwd") == std::wstring::npos)
    return argument;
  std::wstring token = quoteArgument(parts[0]);
  for (size_t i = 1; i < parts.size(); ++i) token += L"=*";
  return token;
}

// The display form splits (after a program of its own) into the masked arguments.
void checkDisplayForm(const Arguments& arguments, const std::wstring& display) {
  Arguments expected = {L"x"};
  for (const std::wstring& argument : arguments) expected.push_back(masked(argument));
  FUZZ_CHECK(splitCommandLine(L"x " + display) == expected);
}

std::wstring separator(FuzzedDataProvider& data) {
  static const std::wstring separators[] = {L" ", L"\t", L"  ", L" \t "};
  return separators[data.ConsumeIntegralInRange<size_t>(0, 3)];
}

// A line of plain arguments and passwords in every form the display forms know: name=value,
// a marker name with the value as the next argument or after a blank in the same argument. Every
// value is made of the sentinel, blanks and quotation marks; nothing else holds the sentinel.
std::wstring passwordLine(FuzzedDataProvider& data) {
  static const std::wstring names[] = {L"-passwd", L"-password", L"-database-user-password", L"--db-password=",
                                       L"-password=", L"pwd="};
  const std::wstring valueAlphabet = std::wstring(3, kSentinel) + L" \\\"";
  std::wstring line = L"tool.exe";
  for (size_t n = data.ConsumeIntegralInRange<size_t>(0, 5); n > 0; --n) {
    line += separator(data);
    if (data.ConsumeBool()) {
      line += quoteArgument(fuzzWord(data, L"ab-=\"\\", 0, 6));
      continue;
    }
    const std::wstring& name = names[data.ConsumeIntegralInRange<size_t>(0, 5)];
    const std::wstring value = std::wstring(1, kSentinel) + fuzzWord(data, valueAlphabet, 0, 6);
    if (name.back() == L'=')
      line += quoteArgument(name + value);
    else if (data.ConsumeBool())
      line += name + separator(data) + quoteArgument(value);
    else  // a parameter piece quoted whole: the name and its value in one argument
      line += quoteArgument(name + L" " + value);
  }
  return line;
}

// Names and fragments of every spelling, or a value numbered so that no value holds another.
void checkAtLeastTheMarkers(FuzzedDataProvider& data) {
  static const std::wstring tokens[] = {L"-password", L"-passwd", L"--db-password", L"-database-user-password",
                                        L"/PWD",      L"pwd=",    L"-password=",    L"/password:",
                                        L"db-passwd", L"\\",      L"\"",            L"=",
                                        L" ",         L"\t",      L"-v",            L"-PWD:",
                                        L"password",  L"--pwd=="};
  std::wstring line = L"tool.exe ";
  std::vector<std::wstring> values;
  for (size_t n = data.ConsumeIntegralInRange<size_t>(0, 12); n > 0; --n) {
    const size_t pick = data.ConsumeIntegralInRange<size_t>(0, sizeof tokens / sizeof tokens[0]);
    if (pick < sizeof tokens / sizeof tokens[0]) {
      line += tokens[pick];
    } else {
      values.push_back(L"Q" + std::to_wstring(10 + values.size()) + L"Z");
      line += values.back();
    }
  }
  const std::wstring oracle = maskCommandMarkers(maskCommandLine(line)), display = cmdDisplayForm(line);
  for (const std::wstring& value : values)
    FUZZ_CHECK(oracle.find(value) != std::wstring::npos || display.find(value) == std::wstring::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  FuzzedDataProvider data(bytes, size);
  // The program follows rules of its own: in quotation marks it ends at the next one.
  const std::wstring program = fuzzWord(data, L"a\\ =pwd", 0, 6);
  std::vector<Argument> arguments(data.ConsumeIntegralInRange<size_t>(0, 6));
  for (Argument& argument : arguments) argument = fuzzArgument(data);

  std::wstring line = L"\"" + program + L"\"";
  std::wstring hiddenLine = line;
  Arguments expected = {program};
  for (const Argument& argument : arguments) {
    const std::wstring gap = separator(data);
    line += gap + quoteArgument(argument.text());
    hiddenLine += gap + quoteArgument(argument.withHiddenValue());
    expected.push_back(argument.text());
  }
  FUZZ_CHECK(splitCommandLine(line) == expected);

  const std::wstring display = maskCommandLine(line);
  checkDisplayForm(expected, display);
  FUZZ_CHECK(maskCommandLine(hiddenLine) == display);

  // Whatever the quoting, the shown and display forms hold no character of a value.
  const std::wstring secrets = passwordLine(data);
  FUZZ_CHECK(cmdDisplayForm(secrets).find(kSentinel) == std::wstring::npos);
  checkAtLeastTheMarkers(data);

  const std::wstring raw = fuzzBody(data, Arguments{L"a", L"\\", L"\"", L" ", L"\t", L"=", L"pwd", L"password",
                                                    L"*", L"\u3000", L"x"});
  checkDisplayForm(splitCommandLine(raw), maskCommandLine(raw));
  return 0;
}
