#include "process/text/CommandLine.h"

#include <algorithm>

#include "runtime/text/RuntimeSpace.h"
#include "runtime/text/TextUtil.h"

namespace {

bool isSeparator(wchar_t c) { return c == L' ' || c == L'\t'; }

const wchar_t* skipSeparators(const wchar_t* s) {
  while (isSeparator(*s)) ++s;
  return s;
}

// The program ends at the next quotation mark, or at the next blank or tab, whatever follows.
const wchar_t* readProgram(const wchar_t* s, std::wstring& program) {
  if (*s == L'"') {
    const wchar_t* end = ++s;
    while (*end && *end != L'"') ++end;
    program.assign(s, end);
    return *end ? end + 1 : end;
  }
  const wchar_t* end = s;
  while (*end && !isSeparator(*end)) ++end;
  program.assign(s, end);
  return end;
}

// The backslashes before a quotation mark are already in `argument`: half of them stay. Counted
// on from the quoting state, every third mark of a run is literal; a count of 2 left closes quoting.
void readQuotationMarks(const wchar_t*& s, unsigned backslashes, unsigned& quotes, std::wstring& argument) {
  // Three backslashes and a mark: two are removed, one stays and the mark is literal. Two
  // backslashes: one is removed, one stays and the mark counts towards quoting.
  argument.resize(argument.size() - (backslashes + 1) / 2);
  if (backslashes % 2)
    argument += L'"';
  else
    ++quotes;
  for (++s; *s == L'"'; ++s)
    if (++quotes == 3) {
      argument += L'"';
      quotes = 0;
    }
  if (quotes == 2) quotes = 0;
}

void readArguments(const wchar_t* s, std::vector<std::wstring>& arguments) {
  std::wstring argument;
  unsigned backslashes = 0;
  unsigned quotes = 0;  // 1 while inside quoting
  while (*s) {
    if (isSeparator(*s) && quotes == 0) {
      arguments.push_back(std::move(argument));
      argument.clear();
      // The new argument holds none of the backslashes counted so far; with a stale count,
      // readQuotationMarks would cut more characters than it has.
      backslashes = 0;
      s = skipSeparators(s);
      if (!*s) return;
    } else if (*s == L'"') {
      readQuotationMarks(s, backslashes, quotes, argument);
      backslashes = 0;
    } else {
      backslashes = *s == L'\\' ? backslashes + 1 : 0;
      argument += *s++;
    }
  }
  // Reached also when quoting was never closed, and for a final "" whose argument is empty.
  arguments.push_back(std::move(argument));
}

bool needsQuoting(const std::wstring& argument) {
  static const std::wstring special = L"\"&<>()[]{}^=;!'+,`~|";
  return argument.empty() || std::any_of(argument.begin(), argument.end(), [](wchar_t c) {
           return isRuntimeSpace(c) || special.find(c) != std::wstring::npos;
         });
}

std::wstring maskArgument(const std::wstring& argument) {
  std::vector<std::wstring> parts;
  if (!split(argument, L"=", 0, parts)) return argument;
  const std::wstring& name = parts.front();
  if (!masksValueOf(name)) return argument;
  std::wstring token = quoteArgument(name);
  for (size_t i = 1; i < parts.size(); ++i) token += L"=*";
  return token;
}

std::wstring trimmed(const std::wstring& text) {
  size_t first = 0, last = text.size();
  while (first < last && isRuntimeSpace(text[first])) ++first;
  while (last > first && isRuntimeSpace(text[last - 1])) --last;
  return text.substr(first, last - first);
}

}  // namespace

std::vector<std::wstring> splitCommandLine(const std::wstring& commandLine) {
  std::vector<std::wstring> arguments;
  const wchar_t* s = commandLine.c_str();
  if (!*s) return arguments;
  arguments.emplace_back();
  // No blank is needed after a quoted program: `"C:\a b\x.exe"y z` gives the program, then "y" and
  // "z". A text that starts with a blank gives an empty program.
  s = skipSeparators(readProgram(s, arguments.back()));
  if (*s) readArguments(s, arguments);
  return arguments;
}

std::wstring quoteArgument(const std::wstring& argument) {
  if (!needsQuoting(argument)) return argument;
  // Built from the end: backslashes are doubled only where a quotation mark follows them.
  std::wstring reversed;
  reversed.reserve(argument.size() * 2 + 2);
  reversed += L'"';
  // True at the start because the closing mark follows the last character: `a b\` must become `"a
  // b\\"`, or its backslash would escape that mark. It stays true through a run of backslashes, so
  // the whole run is doubled.
  bool quoteFollows = true;
  for (auto c = argument.rbegin(); c != argument.rend(); ++c) {
    if (*c == L'"') {
      reversed += L"\"\\";
      quoteFollows = true;
    } else if (*c == L'\\' && quoteFollows) {
      reversed += L"\\\\";
    } else {
      reversed += *c;
      quoteFollows = false;
    }
  }
  reversed += L'"';
  return std::wstring(reversed.rbegin(), reversed.rend());
}

bool masksValueOf(const std::wstring& name) {
  return name.find(L"password") != std::wstring::npos || name.find(L"pwd") != std::wstring::npos;
}

std::wstring maskCommandLine(const std::wstring& commandLine) {
  return maskCommandArguments(splitCommandLine(commandLine));
}

std::wstring maskCommandArguments(const std::vector<std::wstring>& arguments) {
  std::wstring out;
  for (const std::wstring& argument : arguments) {
    out += quoteArgument(maskArgument(argument));
    out += L' ';
  }
  // Removes the blank after the last argument. White space belonging to an argument is not at
  // risk, since quoteArgument has enclosed it in quotation marks.
  return trimmed(out);
}
