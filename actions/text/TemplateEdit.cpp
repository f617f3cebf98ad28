#include "actions/text/TemplateEdit.h"

#include <algorithm>
#include <cwchar>

#include "runtime/text/TextUtil.h"

namespace {

// fgetws with a buffer of 4096 characters keeps one for the terminator.
constexpr size_t kReadChars = 4095;
constexpr size_t kAboveByte = 256;
constexpr size_t kSinkChunk = 1 << 20;
// What a byte means to a read; the kinds from kLineFeed on end the plain scan of a read.
enum ByteKind : uint8_t { kPlain, kSpecial, kLineFeed, kCarriage, kStop };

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

// Whether the rest of `line` from `at` sorts before `placeholder`, by code units.
bool restSortsBefore(std::string_view line, size_t at, const std::wstring& placeholder) {
  const size_t common = std::min(line.size() - at, placeholder.size());
  for (size_t k = 0; k < common; ++k)
    if (unit(line[at + k]) != unit(placeholder[k])) return unit(line[at + k]) < unit(placeholder[k]);
  return line.size() - at < placeholder.size();
}

// Replaces in one pass into `spare`: in-place replacement would be quadratic in the line.
void replaceEvery(std::wstring& line, const std::wstring& placeholder, const std::wstring& value, std::wstring& spare) {
  size_t at = line.find(placeholder);
  if (at == std::wstring::npos) return;
  spare.clear();
  size_t from = 0;
  do {
    spare.append(line, from, at - from);
    spare += value;
    from = at + placeholder.size();
  } while ((at = line.find(placeholder, from)) != std::wstring::npos);
  spare.append(line, from, std::wstring::npos);
  line.swap(spare);
}

// fputws in the C locale: LF goes out as CR LF, and a character above 0xFF ends the write
// of the line. True when the whole line was written.
template <class Char>
bool writeLine(std::basic_string_view<Char> line, std::string& out) {
  const size_t start = out.size();
  out.resize(start + 2 * line.size());
  char* next = &out[start];
  bool whole = true;
  for (Char c : line) {
    const uint32_t u = unit(c);
    if (u >= kAboveByte) {
      whole = false;
      break;
    }
    if (u == '\n') *next++ = '\r';
    *next++ = static_cast<char>(u);
  }
  out.resize(size_t(next - out.data()));
  return whole;
}

// A byte line has no character above 0xFF, and a line feed only as its last byte.
bool writeLine(std::string_view line, std::string& out) {
  const bool lineFeed = !line.empty() && line.back() == '\n';
  out.append(line.data(), line.size() - lineFeed);
  if (lineFeed) out += "\r\n";
  return true;
}

// Whether putting `value` in place of another placeholder can create an occurrence of
// `later`: only one that starts inside the value or runs into it, or any one when the
// value is empty and joins its neighbours.
bool mayCreate(const std::wstring& value, const std::wstring& later) {
  return value.empty() || value.find(later[0]) != std::wstring::npos ||
         later.find(value[0], 1) != std::wstring::npos;
}

// Whether an occurrence of `inner` can overlap one of `outer`: inside it or running on from its end.
bool mayOverlap(const std::wstring& outer, const std::wstring& inner) {
  if (outer.find(inner) != std::wstring::npos) return true;
  for (size_t length = 1; length < std::min(outer.size(), inner.size()); ++length)
    if (outer.compare(outer.size() - length, length, inner, 0, length) == 0) return true;
  return false;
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

// One fgetws: up to 4095 characters, a line feed ending it, a Ctrl-Z or the end of the text.
struct TemplateSubstitution::Read {
  std::string_view content;  // without the line feed
  bool lineFeed;
  bool plain;  // no NUL, no CR, no placeholder's first character: written as it is
  size_t next;
};

struct TemplateSubstitution::Scratch {
  std::string bytes;
  std::wstring line;
  std::wstring spare;
  std::vector<char> occurs;
};

TemplateSubstitution::TemplateSubstitution(const TemplateSubstitutions& substitutions) {
  byteKinds_['\0'] = kSpecial;
  for (const auto& [placeholder, value] : substitutions) {
    if (placeholder.empty()) continue;
    const size_t first = firstBucket(unit(placeholder[0]));
    byFirst_[first].push_back(static_cast<uint32_t>(placeholders_.size()));
    if (first < kAboveByte) byteKinds_[first] = kSpecial;
    lineFeedInPlaceholder_ |= placeholder.find(L'\n') != std::wstring::npos;
    lineFeedStartsPlaceholder_ |= placeholder[0] == L'\n';
    placeholders_.push_back(placeholder);
    values_.push_back(value);
    valueBytes_.emplace_back();
    valueCuts_.push_back(!writeLine(std::wstring_view(value), valueBytes_.back()));
  }
  byteKinds_['\n'] = kLineFeed;
  byteKinds_['\r'] = kCarriage;
  byteKinds_['\x1a'] = kStop;
  for (size_t i = 0; i < placeholders_.size(); ++i) {
    bool recheck = false;
    for (size_t j = 0; j < placeholders_.size(); ++j) {
      recheck |= j > i && mayCreate(values_[i], placeholders_[j]);
      direct_ &= j == i || !mayOverlap(placeholders_[i], placeholders_[j]);
    }
    recheck_.push_back(recheck);
    direct_ &= !recheck;
  }
}

// The common read is found in one scan of the bytes; one with a lone CR is translated.
TemplateSubstitution::Read TemplateSubstitution::nextRead(std::string_view text, size_t at,
                                                          std::string& translated) const {
  const size_t limit = std::min(text.size(), at + kReadChars);
  bool plain = true;
  size_t end = at;
  uint8_t kind = kPlain;
  for (; end < limit; ++end) {
    kind = byteKinds_[static_cast<unsigned char>(text[end])];
    if (kind >= kLineFeed) break;
    plain &= kind == kPlain;
  }
  const std::string_view content = text.substr(at, end - at);
  if (end == limit) return {content, false, plain, end};
  if (kind == kStop) return {content, false, plain, text.size()};
  // The line feed belongs to the read, so a placeholder may start with it.
  const bool plainWithLineFeed = plain && !lineFeedStartsPlaceholder_;
  if (kind == kLineFeed) return {content, true, plainWithLineFeed, end + 1};
  if (end + 1 < text.size() && text[end + 1] == '\n') return {content, true, plainWithLineFeed, end + 2};
  translated.clear();
  while (translated.size() < kReadChars && at < text.size() && text[at] != '\x1a') {
    char c = text[at++];
    if (c == '\r' && at < text.size() && text[at] == '\n') c = text[at++];
    if (c == '\n') return {translated, true, false, at};
    translated += c;
  }
  return {translated, false, false, at < text.size() && text[at] == '\x1a' ? text.size() : at};
}

// Marks the placeholders from index `from` on that occur in `line`.
template <class Char>
bool TemplateSubstitution::markOccurring(std::basic_string_view<Char> line, size_t from,
                                         std::vector<char>& occurs) const {
  bool any = false;
  for (size_t at = 0; at < line.size(); ++at) {
    const uint32_t first = unit(line[at]);
    if (first < kAboveByte && byteKinds_[first] == kPlain) continue;
    for (uint32_t index : byFirst_[firstBucket(first)]) {
      if (index < from || occurs[index] || !matchesAt(line, at, placeholders_[index])) continue;
      occurs[index] = 1;
      any = true;
    }
  }
  return any;
}

// The placeholder starting at `at` when none is a prefix of another: then the only candidate
// is the greatest placeholder that does not sort after the rest of the line.
int TemplateSubstitution::placeholderAt(std::string_view line, size_t at) const {
  const std::vector<uint32_t>& candidates = byFirst_[unit(line[at])];
  const auto after = std::upper_bound(candidates.begin(), candidates.end(), at, [&](size_t, uint32_t index) {
    return restSortsBefore(line, at, placeholders_[index]);
  });
  if (after == candidates.begin() || !matchesAt(line, at, placeholders_[*(after - 1)])) return -1;
  return int(*(after - 1));
}

// Placeholders that can neither overlap nor be made by a value are found in one scan: each
// occurrence is one the passes would replace, and the values need no second look.
bool TemplateSubstitution::substituteInOneScan(std::string_view line, std::string& out) const {
  size_t copied = 0;
  for (size_t at = 0; at < line.size();) {
    const int found = byteKinds_[unit(line[at])] == kPlain ? -1 : placeholderAt(line, at);
    if (found < 0) {
      ++at;
      continue;
    }
    writeLine(line.substr(copied, at - copied), out);
    out += valueBytes_[found];
    if (valueCuts_[found]) return false;
    at += placeholders_[found].size();
    copied = at;
  }
  return writeLine(line.substr(copied), out);
}

bool TemplateSubstitution::substituteInPasses(std::string_view line, std::string& out, Scratch& scratch) const {
  std::fill(scratch.occurs.begin(), scratch.occurs.end(), 0);
  if (!markOccurring(line, 0, scratch.occurs)) return writeLine(line, out);
  scratch.line.resize(line.size());
  std::transform(line.begin(), line.end(), scratch.line.begin(), [](char c) { return wchar_t(unit(c)); });
  for (size_t i = 0; i < placeholders_.size(); ++i) {
    if (!scratch.occurs[i]) continue;
    replaceEvery(scratch.line, placeholders_[i], values_[i], scratch.spare);
    if (!recheck_[i]) continue;
    std::fill(scratch.occurs.begin() + i + 1, scratch.occurs.end(), 0);
    markOccurring(std::wstring_view(scratch.line), i + 1, scratch.occurs);
  }
  return writeLine(std::wstring_view(scratch.line), out);
}

void TemplateSubstitution::substituteRead(const Read& read, std::string& out, Scratch& scratch) const {
  std::string_view line = read.content;
  bool lineFeed = read.lineFeed;
  // A read line is a C string: its end and line feed are lost after a NUL.
  if (const size_t nul = line.find('\0'); nul != std::string_view::npos) {
    line = line.substr(0, nul);
    lineFeed = false;
  }
  if (lineFeed && lineFeedInPlaceholder_) {
    scratch.bytes.assign(line.data(), line.size()).push_back('\n');
    line = scratch.bytes;
    lineFeed = false;
  }
  const bool whole = direct_ ? substituteInOneScan(line, out) : substituteInPasses(line, out, scratch);
  if (whole && lineFeed) out += "\r\n";
}

void TemplateSubstitution::apply(std::string_view text, const Sink& sink) const {
  Scratch scratch;
  scratch.occurs.resize(placeholders_.size());
  std::string translated;
  std::string out;
  out.reserve(std::min(text.size() + text.size() / 8, kSinkChunk) + 2);
  for (size_t at = 0; at < text.size();) {
    const Read read = nextRead(text, at, translated);
    at = read.next;
    if (!read.plain) {
      substituteRead(read, out, scratch);
    } else {
      out.append(read.content.data(), read.content.size());
      if (read.lineFeed) out += "\r\n";
    }
    if (out.size() >= kSinkChunk) {
      sink(out);
      out.clear();
    }
  }
  if (!out.empty()) sink(out);
}
