#include "actions/text/TemplateEdit.h"

#include <algorithm>
#include <cstring>

#include "runtime/text/TextUtil.h"

namespace {

// fgetws with a buffer of 4096 characters keeps one for the terminator.
constexpr size_t kReadChars = 4095;
constexpr size_t kAboveByte = 256;

uint32_t unit(char c) { return static_cast<unsigned char>(c); }
uint32_t unit(wchar_t c) { return static_cast<uint32_t>(c); }
size_t firstBucket(uint32_t c) { return c < kAboveByte ? c : kAboveByte; }

bool unwrap(const std::wstring& name, const wchar_t* opening, std::wstring& inner) {
  const size_t length = std::wcslen(opening);
  if (name.size() <= length || name.compare(0, length, opening) != 0 || name.back() != L')') return false;
  inner = name.substr(length, name.size() - length - 1);
  return true;
}

std::wstring replaceBackslashes(const std::wstring& text, const wchar_t* with) {
  std::wstring out;
  out.reserve(text.size());
  for (wchar_t c : text) {
    if (c == L'\\') out += with;
    else out += c;
  }
  return out;
}

void addSubstitution(const std::wstring& piece, TemplateSubstitutions& substitutions) {
  const size_t equals = piece.find(L'=');
  const std::wstring name = piece.substr(0, equals);
  std::wstring value = equals == std::wstring::npos ? piece : piece.substr(equals + 1);
  std::wstring placeholder;
  if (unwrap(name, L"Escape(", placeholder)) value = replaceBackslashes(value, L"\\\\");
  else if (unwrap(name, L"UNIX(", placeholder)) value = replaceBackslashes(value, L"/");
  else placeholder = name;
  if (!placeholder.empty()) substitutions[placeholder] = std::move(value);
}

template <class Char>
bool matchesAt(std::basic_string_view<Char> line, size_t at, const std::wstring& placeholder) {
  if (line.size() - at < placeholder.size()) return false;
  for (size_t k = 0; k < placeholder.size(); ++k)
    if (unit(line[at + k]) != unit(placeholder[k])) return false;
  return true;
}

// Replaces in one pass into a new string: in-place replacement would be quadratic in the line.
void replaceEvery(std::wstring& line, const std::wstring& placeholder, const std::wstring& value) {
  size_t at = line.find(placeholder);
  if (at == std::wstring::npos) return;
  std::wstring out;
  out.reserve(line.size() + value.size());
  size_t from = 0;
  do {
    out.append(line, from, at - from);
    out += value;
    from = at + placeholder.size();
  } while ((at = line.find(placeholder, from)) != std::wstring::npos);
  out.append(line, from, std::wstring::npos);
  line.swap(out);
}

template <class Char>
void writeLine(std::basic_string_view<Char> line, std::string& out) {
  for (Char c : line) {
    const uint32_t u = unit(c);
    if (u == '\n') out += "\r\n";
    else if (u < kAboveByte) out += static_cast<char>(u);
    else return;
  }
}

}  // namespace

TemplateParameters parseTemplateParameters(const std::vector<std::wstring>& pieces) {
  TemplateParameters parameters;
  std::vector<std::wstring> files;
  split(pieces.front(), L">", 0, files);
  if (files.size() >= 2) {
    parameters.templatePath = files[0];
    parameters.targetPath = files[1];
  } else {
    parameters.templatePath = parameters.targetPath = pieces.front();
  }
  for (size_t i = 1; i < pieces.size(); ++i) addSubstitution(pieces[i], parameters.substitutions);
  return parameters;
}

TemplateSubstitution::TemplateSubstitution(const TemplateSubstitutions& substitutions) {
  for (const auto& [placeholder, value] : substitutions) {
    if (placeholder.empty()) continue;
    byFirst_[firstBucket(unit(placeholder[0]))].push_back(static_cast<uint32_t>(placeholders_.size()));
    placeholders_.push_back(placeholder);
    values_.push_back(value);
  }
}

// Marks the placeholders from index `from` on that occur in `line`; most lines have none,
// and a line without any is written as it was read.
template <class Char>
bool TemplateSubstitution::markOccurring(std::basic_string_view<Char> line, size_t from,
                                         std::vector<char>& occurs) const {
  bool any = false;
  for (size_t at = 0; at < line.size(); ++at) {
    for (uint32_t index : byFirst_[firstBucket(unit(line[at]))]) {
      if (index < from || occurs[index] || !matchesAt(line, at, placeholders_[index])) continue;
      occurs[index] = 1;
      any = true;
    }
  }
  return any;
}

void TemplateSubstitution::substitute(std::wstring& line, std::vector<char>& occurs) const {
  for (size_t i = 0; i < placeholders_.size(); ++i) {
    if (!occurs[i]) continue;
    replaceEvery(line, placeholders_[i], values_[i]);
    // The inserted value may complete or hold later placeholders, or split them.
    std::fill(occurs.begin() + i + 1, occurs.end(), 0);
    markOccurring(std::wstring_view(line), i + 1, occurs);
  }
}

void TemplateSubstitution::emitLine(std::string_view line, std::string& out, std::vector<char>& occurs) const {
  line = line.substr(0, line.find('\0'));
  std::fill(occurs.begin(), occurs.end(), 0);
  if (!markOccurring(line, 0, occurs)) {
    writeLine(line, out);
    return;
  }
  std::wstring wide(line.size(), L'\0');
  std::transform(line.begin(), line.end(), wide.begin(), [](char c) { return wchar_t(unit(c)); });
  substitute(wide, occurs);
  writeLine(std::wstring_view(wide), out);
}

std::string TemplateSubstitution::apply(std::string_view templateBytes) const {
  std::string out;
  out.reserve(templateBytes.size() + templateBytes.size() / 16);
  std::string line;
  line.reserve(kReadChars);
  std::vector<char> occurs(placeholders_.size());
  for (size_t i = 0; i < templateBytes.size() && templateBytes[i] != '\x1a'; ++i) {
    char c = templateBytes[i];
    if (c == '\r' && i + 1 < templateBytes.size() && templateBytes[i + 1] == '\n') c = templateBytes[++i];
    line += c;
    if (c == '\n' || line.size() == kReadChars) {
      emitLine(line, out, occurs);
      line.clear();
    }
  }
  if (!line.empty()) emitLine(line, out, occurs);
  return out;
}
