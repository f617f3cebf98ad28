#include "actions/text/ConfEdit.h"

#include <cwctype>
#include <string_view>

namespace {

// Whitespace is the C runtime's, as in removeWhitespace; case folding is the C locale's.
wchar_t foldCase(wchar_t c) { return c >= L'A' && c <= L'Z' ? wchar_t(c - L'A' + L'a') : c; }

// Tests the stripped line without building it: most lines differ within a few characters.
bool strippedStartsWith(std::wstring_view line, const std::wstring& text) {
  size_t i = 0;
  for (wchar_t wanted : text) {
    while (i < line.size() && std::iswspace(line[i])) ++i;
    if (i == line.size() || foldCase(line[i]) != foldCase(wanted)) return false;
    ++i;
  }
  return true;
}

template <class Visit>
void forEachLine(std::wstring_view text, Visit visit) {
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find(L'\n', start);
    if (end == std::wstring_view::npos) end = text.size();
    if (end > start) visit(text.substr(start, end - start));
    start = end + 1;
  }
}

enum class LineFix { keep, found, replace, comment };

class ConfRule {
 public:
  ConfRule(const std::wstring& name, const std::wstring& matchSuffix, const std::wstring& value)
      : prefix_(name + matchSuffix),
        wanted_(name + value),
        replacement_(name + L" " + value + L"\r"),
        commented_(L"#" + prefix_),
        hasValue_(!value.empty()) {}

  LineFix classify(std::wstring_view line) const {
    if (hasValue_) {
      if (strippedStartsWith(line, wanted_)) return LineFix::found;
      return strippedStartsWith(line, prefix_) ? LineFix::replace : LineFix::keep;
    }
    if (strippedStartsWith(line, commented_)) return LineFix::keep;
    return strippedStartsWith(line, prefix_) ? LineFix::comment : LineFix::keep;
  }

  bool hasValue() const { return hasValue_; }
  const std::wstring& replacement() const { return replacement_; }

 private:
  std::wstring prefix_;
  std::wstring wanted_;
  std::wstring replacement_;
  std::wstring commented_;
  bool hasValue_;
};

// Lines that stay go out as runs of the text itself, each line with the line feed that
// follows it there; only changed lines, lines after dropped empty ones and a last line
// without line feed are put together.
void rebuild(std::wstring_view text, const ConfRule& rule, bool append, const TextSink& sink) {
  size_t runStart = 0;
  size_t runEnd = 0;
  const auto flush = [&] {
    if (runEnd > runStart) sink(text.substr(runStart, runEnd - runStart));
    runStart = runEnd;
  };
  forEachLine(text, [&](std::wstring_view line) {
    const size_t start = size_t(line.data() - text.data());
    const size_t end = start + line.size();
    const LineFix fix = rule.classify(line);
    if ((fix == LineFix::keep || fix == LineFix::found) && end < text.size()) {
      if (start != runEnd) {
        flush();
        runStart = start;
      }
      runEnd = end + 1;
      return;
    }
    flush();
    if (fix == LineFix::replace) {
      sink(rule.replacement());
    } else {
      if (fix == LineFix::comment) sink(L"#");
      sink(line);
    }
    sink(L"\n");
    runStart = runEnd = end + 1;
  });
  flush();
  if (append) sink(L"\r\n" + rule.replacement() + L"\n");
}

}  // namespace

bool editConfText(const std::wstring& text, const std::wstring& name, const std::wstring& matchSuffix,
                  const std::wstring& value, const TextSink& sink) {
  const ConfRule rule(name, matchSuffix, value);
  bool found = false;
  bool changed = false;
  // A first pass only decides, so that the common "already fixed" run produces nothing.
  forEachLine(text, [&](std::wstring_view line) {
    const LineFix fix = rule.classify(line);
    found |= fix == LineFix::found;
    changed |= fix == LineFix::replace || fix == LineFix::comment;
  });
  const bool append = rule.hasValue() && !found && !changed;
  if (!changed && !append) return false;
  rebuild(text, rule, append, sink);
  return true;
}
