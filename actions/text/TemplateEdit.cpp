#include "actions/text/TemplateEdit.h"

#include <algorithm>
#include <cwchar>

#include "runtime/text/TextUtil.h"

namespace {

// fgetws with a buffer of 4096 characters keeps one for the terminator.
constexpr size_t kReadChars = 4095;
constexpr size_t kSinkChunk = 1 << 20;
// What a byte means to a read; the kinds from kLineFeed on end the plain scan of a read.
enum ByteKind : uint8_t { kPlain, kSpecial, kLineFeed, kCarriage, kStop };

uint32_t unit(char c) { return static_cast<unsigned char>(c); }
uint32_t unit(wchar_t c) { return static_cast<uint32_t>(c); }

// Bytes as characters of one unit each, so that they are matched and replaced as text.
std::wstring asUnits(const std::string& bytes) {
  std::wstring units(bytes.size(), L'\0');
  std::transform(bytes.begin(), bytes.end(), units.begin(), [](char c) { return wchar_t(unit(c)); });
  return units;
}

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

// A line of byte units: LF goes out as CR LF.
void writeLine(std::wstring_view line, std::string& out) {
  const size_t start = out.size();
  out.resize(start + 2 * line.size());
  char* next = &out[start];
  for (wchar_t c : line) {
    if (c == L'\n') *next++ = '\r';
    *next++ = static_cast<char>(unit(c));
  }
  out.resize(size_t(next - out.data()));
}

// A byte line has a line feed only as its last byte.
void writeLine(std::string_view line, std::string& out) {
  const bool lineFeed = !line.empty() && line.back() == '\n';
  out.append(line.data(), line.size() - lineFeed);
  if (lineFeed) out += "\r\n";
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

bool latin1Bytes(const std::wstring& text, std::string& bytes) {
  bytes.clear();
  for (wchar_t c : text) {
    if (unit(c) > 0xFF) return false;
    bytes += static_cast<char>(unit(c));
  }
  return true;
}

TemplateTextError::TemplateTextError(Kind kind, size_t line, std::wstring placeholder)
    : std::runtime_error(kind == Kind::nulRead ? "NUL in a template" : "a value without bytes"),
      kind_(kind),
      line_(line),
      placeholder_(std::move(placeholder)) {}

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

TemplateSubstitution::TemplateSubstitution(const TemplateSubstitutions& substitutions, const TemplateEncoder& encode) {
  byteKinds_['\0'] = kSpecial;
  std::string bytes;
  for (const auto& [name, value] : substitutions) {
    // A placeholder the file's code page cannot hold cannot occur in the file.
    if (name.empty() || !encode(name, bytes)) continue;
    const std::wstring placeholder = asUnits(bytes);
    const uint32_t first = unit(placeholder[0]);
    byFirst_[first].push_back(static_cast<uint32_t>(placeholders_.size()));
    byteKinds_[first] = kSpecial;
    lineFeedInPlaceholder_ |= placeholder.find(L'\n') != std::wstring::npos;
    lineFeedStartsPlaceholder_ |= placeholder[0] == L'\n';
    placeholders_.push_back(placeholder);
    names_.push_back(name);
    // An unwritable value is never inserted: meeting its placeholder raises.
    unwritable_.push_back(!encode(value, bytes));
    values_.push_back(unwritable_.back() ? std::wstring() : asUnits(bytes));
    valueBytes_.emplace_back();
    writeLine(std::wstring_view(values_.back()), valueBytes_.back());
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
    if (byteKinds_[first] == kPlain) continue;
    for (uint32_t index : byFirst_[first]) {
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

void TemplateSubstitution::refuseUnwritable(size_t index, size_t line) const {
  if (unwritable_[index]) throw TemplateTextError(TemplateTextError::Kind::unwritableValue, line, names_[index]);
}

// Placeholders that can neither overlap nor be made by a value are found in one scan: each
// occurrence is one the passes would replace, and the values need no second look.
void TemplateSubstitution::substituteInOneScan(std::string_view line, size_t number, std::string& out) const {
  size_t copied = 0;
  for (size_t at = 0; at < line.size();) {
    const int found = byteKinds_[unit(line[at])] == kPlain ? -1 : placeholderAt(line, at);
    if (found < 0) {
      ++at;
      continue;
    }
    refuseUnwritable(size_t(found), number);
    writeLine(line.substr(copied, at - copied), out);
    out += valueBytes_[found];
    at += placeholders_[found].size();
    copied = at;
  }
  writeLine(line.substr(copied), out);
}

// A value inserted stays in the line (no placeholder can take it apart), so an unwritable one
// is refused where it would be inserted.
void TemplateSubstitution::substituteInPasses(std::string_view line, size_t number, std::string& out,
                                              Scratch& scratch) const {
  std::fill(scratch.occurs.begin(), scratch.occurs.end(), 0);
  if (!markOccurring(line, 0, scratch.occurs)) return writeLine(line, out);
  scratch.line.resize(line.size());
  std::transform(line.begin(), line.end(), scratch.line.begin(), [](char c) { return wchar_t(unit(c)); });
  for (size_t i = 0; i < placeholders_.size(); ++i) {
    if (!scratch.occurs[i]) continue;
    // An earlier pass may have taken the occurrence apart: only one still there is refused.
    if (unwritable_[i] && scratch.line.find(placeholders_[i]) != std::wstring::npos) refuseUnwritable(i, number);
    replaceEvery(scratch.line, placeholders_[i], values_[i], scratch.spare);
    if (!recheck_[i]) continue;
    std::fill(scratch.occurs.begin() + i + 1, scratch.occurs.end(), 0);
    markOccurring(std::wstring_view(scratch.line), i + 1, scratch.occurs);
  }
  writeLine(std::wstring_view(scratch.line), out);
}

void TemplateSubstitution::substituteRead(const Read& read, size_t number, std::string& out, Scratch& scratch) const {
  std::string_view line = read.content;
  bool lineFeed = read.lineFeed;
  // The C runtime would end the line read there and lose the rest with its line end.
  if (line.find('\0') != std::string_view::npos)
    throw TemplateTextError(TemplateTextError::Kind::nulRead, number, std::wstring());
  if (lineFeed && lineFeedInPlaceholder_) {
    scratch.bytes.assign(line.data(), line.size()).push_back('\n');
    line = scratch.bytes;
    lineFeed = false;
  }
  if (direct_) substituteInOneScan(line, number, out);
  else substituteInPasses(line, number, out, scratch);
  if (lineFeed) out += "\r\n";
}

void TemplateSubstitution::apply(std::string_view text, const Sink& sink) const {
  Scratch scratch;
  scratch.occurs.resize(placeholders_.size());
  std::string translated;
  std::string out;
  out.reserve(std::min(text.size() + text.size() / 8, kSinkChunk) + 2);
  size_t line = 1;
  for (size_t at = 0; at < text.size();) {
    const Read read = nextRead(text, at, translated);
    at = read.next;
    if (!read.plain) {
      substituteRead(read, line, out, scratch);
    } else {
      out.append(read.content.data(), read.content.size());
      if (read.lineFeed) out += "\r\n";
    }
    line += read.lineFeed;
    if (out.size() >= kSinkChunk) {
      sink(out);
      out.clear();
    }
  }
  if (!out.empty()) sink(out);
}
