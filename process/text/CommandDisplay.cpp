#include "process/text/CommandDisplay.h"

#include <algorithm>
#include <cwctype>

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

const wchar_t* const kPasswordWords[] = {L"password", L"passwd", L"pwd"};

bool isBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

bool isOptionPrefix(wchar_t c) { return c == L'-' || c == L'/'; }

// A quotation mark not escaped by an odd run of backslashes opens or closes quoting.
void readQuoting(wchar_t c, bool& quoted, size_t& backslashes) {
  if (c == L'"' && backslashes % 2 == 0) quoted = !quoted;
  backslashes = c == L'\\' ? backslashes + 1 : 0;
}

// The words of `text`: blanks inside quoting belong to the word.
std::vector<PasswordValue> words(const std::wstring& text) {
  std::vector<PasswordValue> found;
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && isBlank(text[at])) ++at;
    if (at == text.size()) break;
    const size_t begin = at;
    bool quoted = false;
    size_t backslashes = 0;
    for (; at < text.size() && (quoted || !isBlank(text[at])); ++at) readQuoting(text[at], quoted, backslashes);
    found.push_back({begin, at});
  }
  return found;
}

bool endsQuoted(const std::wstring& text) {
  bool quoted = false;
  size_t backslashes = 0;
  for (wchar_t c : text) readQuoting(c, quoted, backslashes);
  return quoted;
}

std::wstring withoutQuotationMarks(const std::wstring& word) {
  std::wstring bare;
  for (wchar_t c : word)
    if (c != L'"') bare += c;
  return bare;
}

// The position of the "=" or ":" that joins a password name to its value, or npos: the
// first "=" when the part before it names a password, else the first ":" likewise.
size_t joinerOf(const std::wstring& word) {
  for (const wchar_t joiner : {L'=', L':'}) {
    const size_t at = word.find(joiner);
    if (at != std::wstring::npos && namesPassword(word.substr(0, at))) return at;
  }
  return std::wstring::npos;
}

// Whether `text` holds more than "=" from `from` on: maskCommandLine drops empty "="-pieces.
bool holdsValue(const std::wstring& text, size_t from) {
  return text.find_first_not_of(L'=', from) != std::wstring::npos;
}

// A name spelled with "-", "--" or "/", its value not joined to it.
bool isOption(const std::wstring& word) {
  return isOptionPrefix(word[0]) && namesPassword(word) && joinerOf(word) == std::wstring::npos &&
         word.find(L'"') == std::wstring::npos;
}

// The values of one argument: its words' values, and all after its first "=" where
// maskCommandLine hides that, blanks and all. (Hiding more than it there could take away a
// marker that hides the arguments after it.)
std::vector<PasswordValue> argumentValues(const std::wstring& argument, bool& valueFollows) {
  const std::vector<PasswordValue> all = words(argument);
  // A parameter piece quoted whole, "-name value": the value is all after the name.
  if (all.size() > 1 && isOption(argument.substr(all[0].begin, all[0].end - all[0].begin))) {
    valueFollows = false;
    return {{all[1].begin, argument.size()}};
  }
  std::vector<PasswordValue> values = findArgumentPasswordValues(argument, valueFollows);
  // maskCommandLine's name is its first non-empty "="-piece.
  const size_t name = argument.find_first_not_of(L'=');
  const size_t equals = name == std::wstring::npos ? name : argument.find(L'=', name);
  if (equals == std::wstring::npos || !holdsValue(argument, equals + 1) ||
      !masksValueOf(argument.substr(name, equals - name)))
    return values;
  size_t begin = equals + 1;
  std::vector<PasswordValue> before;
  for (const PasswordValue& value : values)
    if (value.end <= begin)
      before.push_back(value);
    else if (value.begin < begin)
      begin = value.begin;
  before.push_back({begin, argument.size()});
  return before;
}

// A name in its own right after a name, not its value: "-passwd --db-password x". Any other
// word there is the value, even one that holds "password" or "pwd" ("--pwd Password1").
bool isNameWord(const std::wstring& word) { return isOptionPrefix(word[0]) && namesPassword(word); }

bool isOneName(const std::wstring& argument) { return words(argument).size() == 1 && isNameWord(argument); }

// Replaces each of the values (in text order) by "*". A value that names a password may hold
// a marker whose value has no end, which hides all after it: then all after it goes as well,
// and the answer is true.
bool hideValues(std::wstring& text, std::vector<PasswordValue> values) {
  bool cut = false;
  for (size_t n = 0; n < values.size() && !cut; ++n) {
    cut = namesPassword(text.substr(values[n].begin, values[n].end - values[n].begin));
    if (cut) {
      values[n].end = text.size();
      values.resize(n + 1);
    }
  }
  for (auto value = values.rbegin(); value != values.rend(); ++value)
    text.replace(value->begin, value->end - value->begin, L"*");
  return cut;
}

}  // namespace

std::wstring maskCommandMarkers(const std::wstring& text) {
  std::wstring masked = text;
  for (const MarkerPair& marker : kCommandMarkers) masked = maskDelimited(masked, marker.opening, marker.closing);
  return masked;
}

bool namesPassword(const std::wstring& name) {
  std::wstring lower = name;
  for (wchar_t& c : lower) c = wchar_t(std::towlower(c));
  for (const wchar_t* word : kPasswordWords)
    if (lower.find(word) != std::wstring::npos) return true;
  return false;
}

std::vector<PasswordValue> findPasswordValues(const std::wstring& text, bool& valueFollows) {
  std::vector<PasswordValue> values;
  for (const PasswordValue& word : words(text)) {
    const std::wstring spelled = text.substr(word.begin, word.end - word.begin);
    const size_t joiner = joinerOf(spelled);
    const std::wstring bare = withoutQuotationMarks(spelled);
    // A name is no value: hidden, it would take a marker with it.
    if (valueFollows && !isNameWord(bare)) {
      values.push_back(word);
      valueFollows = false;
    } else if (joiner != std::wstring::npos) {
      const bool joined = holdsValue(spelled, joiner + 1);
      if (joined) values.push_back({word.begin + joiner + 1, word.end});
      // "-password= value": the value is the next word.
      valueFollows = !joined && isOptionPrefix(bare[0]);
    } else {
      valueFollows = isOption(bare);
    }
  }
  return values;
}

std::vector<PasswordValue> findArgumentPasswordValues(const std::wstring& text, bool& valueFollows) {
  if (valueFollows && !isOneName(text)) {
    valueFollows = false;
    return {{0, text.size()}};
  }
  const std::vector<PasswordValue> values = findPasswordValues(text, valueFollows);
  const std::vector<PasswordValue> all = words(text);
  if (all.size() < 2 || values.empty()) return values;
  const size_t joiner = joinerOf(text.substr(all[0].begin, all[0].end - all[0].begin));
  if (joiner == std::wstring::npos || values[0].begin != all[0].begin + joiner + 1) return values;
  valueFollows = false;
  return {{values[0].begin, text.size()}};
}

std::vector<std::wstring> hidePasswordValues(std::vector<std::wstring> arguments) {
  bool valueFollows = false;
  for (size_t n = 0; n < arguments.size(); ++n) {
    std::vector<PasswordValue> values;
    // The argument after a name is its value, blanks and all, unless it is one name.
    if (valueFollows && !isOneName(arguments[n])) {
      values.push_back({0, arguments[n].size()});
      valueFollows = false;
    } else {
      values = argumentValues(arguments[n], valueFollows);
    }
    if (hideValues(arguments[n], values)) {
      arguments.resize(n + 1);
      break;
    }
  }
  return arguments;
}

std::wstring cmdDisplayForm(const std::wstring& commandLine) {
  return argumentsDisplayForm(splitCommandLine(commandLine));
}

std::wstring commandParametersDisplayForm(const std::wstring& parameters) {
  std::wstring shown;
  bool follows = false, open = false;
  for (size_t begin = 0; begin <= parameters.size();) {
    const size_t end = std::min(parameters.find(L',', begin), parameters.size());
    const std::wstring piece = parameters.substr(begin, end - begin);
    if (piece.empty()) {
      // An empty piece holds no value: it is shown as it is.
    } else if (follows || open) {
      // The value of a name that ends the piece before, or the rest of a password quoted there.
      shown += L"*";
      open = open != endsQuoted(piece);
      follows = false;
    } else {
      shown += cmdDisplayForm(piece);
      findPasswordValues(piece, follows);
      open = endsQuoted(piece) && namesPassword(piece);
    }
    if (end < parameters.size()) shown += L",";
    begin = end + 1;
  }
  return shown;
}

std::wstring argumentsDisplayForm(const std::vector<std::wstring>& arguments) {
  return maskCommandMarkers(maskCommandArguments(hidePasswordValues(arguments)));
}

std::wstring scriptDisplayForm(const std::vector<std::wstring>& arguments) {
  return maskDelimited(argumentsDisplayForm(arguments), L"-password ", L"'");
}
