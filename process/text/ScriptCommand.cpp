#include "process/text/ScriptCommand.h"

#include <algorithm>

#include "runtime/text/RuntimeSpace.h"
#include "runtime/text/TextUtil.h"

namespace scripttext {

namespace {

// Tests the blank and the codes 9 to 13 by value, so the answer for bytes above 127 does not
// depend on the locale.
bool isByteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool onlySpace(const std::string& line) {
  for (char c : line)
    if (!isByteSpace(c)) return false;
  return true;
}

std::string withoutLeadingSpace(const std::string& line) {
  size_t at = 0;
  while (at < line.size() && isByteSpace(line[at])) ++at;
  return line.substr(at);
}

bool startsWith(const std::wstring& text, const wchar_t* prefix) { return text.rfind(prefix, 0) == 0; }
bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool isInterpreterLine(const std::string& line) { return startsWith(line, "#!") && line.size() > 2; }

}  // namespace

std::wstring upcased(const std::wstring& text, const TextRules& rules) {
  std::wstring upper = text;
  for (wchar_t& c : upper) c = rules.upcase(c);
  return upper;
}

std::wstring extensionOf(const std::wstring& file, const TextRules& rules) {
  const size_t name = file.find_last_of(L"\\/");
  const size_t dot = file.rfind(L'.');
  // A dot in a folder name does not count: "C:\a.b\run" gives an empty extension, while
  // "run.tar.gz" gives "GZ".
  if (dot == std::wstring::npos || (name != std::wstring::npos && dot < name)) return std::wstring();
  return upcased(file.substr(dot + 1), rules);
}

ScriptKind kindOfExtension(const std::wstring& extension) {
  static const struct {
    const wchar_t* extension;
    ScriptKind kind;
  } kinds[] = {
      {L"BAT", ScriptKind::Batch},       {L"CMD", ScriptKind::Batch},       {L"VB", ScriptKind::ScriptHost},
      {L"VBS", ScriptKind::ScriptHost},  {L"VBE", ScriptKind::ScriptHost},  {L"JS", ScriptKind::ScriptHost},
      {L"JSE", ScriptKind::ScriptHost},  {L"ASP", ScriptKind::ScriptHost},  {L"PL", ScriptKind::Perl},
      {L"PM", ScriptKind::Perl},         {L"PY", ScriptKind::Python},       {L"PYC", ScriptKind::Python},
      {L"PHP", ScriptKind::Php},         {L"PHP3", ScriptKind::Php},
  };
  for (const auto& entry : kinds)
    if (extension == entry.extension) return entry.kind;
  return ScriptKind::Unknown;
}

bool isPhpScript(const NextLine& next, const std::wstring& extension, const TextRules& rules) {
  for (;;) {
    const std::string line = next();
    // An empty string means the end of the file, so a blank line must arrive with its line break
    // to be skipped below.
    if (line.empty()) return false;
    if (isInterpreterLine(line) || onlySpace(line)) continue;
    const std::wstring text = upcased(rules.fromAnsi(withoutLeadingSpace(line)), rules);
    if (startsWith(text, L"<?")) return true;
    // These openings are not PHP's alone, so they count only together with a PHP extension, while
    // "<?" decides by itself.
    if (startsWith(text, L"<%") || startsWith(text, L"<SCRIPT")) return extension == L"PHP" || extension == L"PHP3";
    return false;
  }
}

std::optional<std::wstring> interpreterText(const NextLine& next, const TextRules& rules) {
  for (;;) {
    const std::string line = next();
    if (line.empty()) return std::nullopt;
    if (onlySpace(line)) continue;
    const std::string trimmed = withoutLeadingSpace(line);
    if (!isInterpreterLine(trimmed)) return std::nullopt;
    const size_t separator = trimmed.find_last_of("/\\");
    // Keeps everything after the last slash, options included: "#!/usr/bin/env python" gives "ENV
    // PYTHON". Without a slash the text starts after the "#!", so "#!perl" gives "PERL".
    const std::string text = trimmed.substr(separator == std::string::npos ? 2 : separator + 1);
    return upcased(rules.fromAnsi(text), rules);
  }
}

// Searches inside the text, because "ENV", a version or options may surround the name, as in "PERL
// -W".
ScriptKind kindOfInterpreter(const std::wstring& text) {
  if (text.find(L"PERL") != std::wstring::npos) return ScriptKind::Perl;
  if (text.find(L"PYTHON") != std::wstring::npos) return ScriptKind::Python;
  if (text.find(L"PHP") != std::wstring::npos) return ScriptKind::Php;
  return ScriptKind::Unknown;
}

std::wstring quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

std::wstring batchCommand(const std::wstring& file, const std::wstring& arguments) {
  const std::wstring line = quoted(file) + L" " + arguments;
  std::wstring command;
  for (size_t i = 0; i < line.size(); ++i) {
    // The command processor does not treat a backslash as escaping a quotation mark, so the pair
    // is dropped whole: `"say \"hi\""` becomes `"say hi"`.
    if (line[i] == L'\\' && i + 1 < line.size() && line[i + 1] == L'"') {
      ++i;
      continue;
    }
    command += line[i];
  }
  return command;
}

// `options` brings its own blanks on both sides, since none is added around it; a single blank
// stands for no options.
std::wstring interpreterCommand(const std::wstring& program, const std::wstring& options, const std::wstring& file,
                                const std::wstring& arguments) {
  return quoted(program) + options + quoted(file) + L" " + arguments;
}

void setEnvironmentVariable(EnvironmentVariables& variables, const std::wstring& name, const std::wstring& value,
                            const TextRules& rules) {
  // The upper-cased key makes "Path" and "PATH" one variable, whose later value replaces the
  // earlier.
  variables[upcased(name, rules)] = value;
}

std::wstring environmentBlock(const EnvironmentVariables& variables) {
  std::wstring block;
  for (const auto& variable : variables) {
    block += variable.first + L"=" + variable.second;
    block += L'\0';
  }
  // The extra NUL ends the block: A=1 and B=2 give "A=1", NUL, "B=2", NUL, NUL.
  block += L'\0';
  return block;
}

std::vector<std::wstring> pathDirectories(const std::wstring& block, const TextRules& rules) {
  for (size_t at = 0; at < block.size() && block[at] != L'\0';) {
    const size_t end = std::min(block.find(L'\0', at), block.size());
    const std::wstring entry = block.substr(at, end - at);
    at = end + 1;
    const size_t equals = entry.find(L'=');
    if (equals == std::wstring::npos || upcased(entry.substr(0, equals), rules) != L"PATH") continue;
    size_t value = equals + 1;
    while (value < entry.size() && isRuntimeSpace(entry[value])) ++value;
    std::vector<std::wstring> directories;
    split(entry.substr(value), L";", 0, directories);
    return directories;
  }
  return {};
}

}  // namespace scripttext
