#include "actions/text/InstallerCondition.h"

#include <cwctype>

namespace {

// The installer separates with spaces only: a tab or a line break in a condition is an error.
bool isBlank(wchar_t c) { return c == L' '; }
bool isDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }
bool startsName(wchar_t c) { return c == L'_' || (c < 0x80 && std::iswalpha(c)); }
bool continuesName(wchar_t c) { return startsName(c) || isDigit(c) || c == L'.'; }

std::wstring upper(std::wstring text) {
  for (wchar_t& c : text) c = wchar_t(std::towupper(c));
  return text;
}

// A value of a term: a text, a number, or one the known properties do not decide.
struct Value {
  enum Kind { unknown, text, number } kind = unknown;
  std::wstring string;
  long long integer = 0;
  bool property = false;  // alone, a property holds when it has a value, "0" included
};

ConditionTruth truthOf(const Value& value) {
  if (value.kind == Value::unknown) return ConditionTruth::unknown;
  const bool holds = value.kind == Value::number && !value.property ? value.integer != 0 : !value.string.empty();
  return holds ? ConditionTruth::isTrue : ConditionTruth::isFalse;
}

ConditionTruth truth(bool holds) { return holds ? ConditionTruth::isTrue : ConditionTruth::isFalse; }

// A property that holds a whole number compares as a number; a "text" stays a text.
Value numberIfWhole(Value value) {
  if (value.kind != Value::text || value.string.empty() || value.string.size() > 10) return value;
  size_t n = value.string[0] == L'-' ? 1 : 0;
  if (n == value.string.size()) return value;
  long long integer = 0;
  for (; n < value.string.size(); ++n) {
    if (!isDigit(value.string[n])) return value;
    integer = integer * 10 + (value.string[n] - L'0');
  }
  value.kind = Value::number;
  value.integer = value.string[0] == L'-' ? -integer : integer;
  return value;
}

// = <> < > <= >=, the comparisons numbers and texts share.
template <class T>
bool ordered(const std::wstring& op, const T& a, const T& b) {
  if (op == L"=") return a == b;
  if (op == L"<>") return a != b;
  if (op == L"<") return a < b;
  if (op == L">") return a > b;
  if (op == L"<=") return a <= b;
  return a >= b;
}

bool compareNumbers(const std::wstring& op, long long a, long long b) {
  if (op == L"><") return (a & b) != 0;
  if (op == L"<<") return ((a >> 16) & 0xFFFF) == b;
  if (op == L">>") return (a & 0xFFFF) == b;
  return ordered(op, a, b);
}

bool compareTexts(const std::wstring& op, const std::wstring& a, const std::wstring& b) {
  if (op == L"><") return a.find(b) != std::wstring::npos;
  if (op == L"<<") return a.compare(0, b.size(), b) == 0;
  if (op == L">>") return a.size() >= b.size() && a.compare(a.size() - b.size(), b.size(), b) == 0;
  return ordered(op, a, b);
}

ConditionTruth compare(const std::wstring& written, Value a, Value b) {
  if (a.kind == Value::unknown || b.kind == Value::unknown) return ConditionTruth::unknown;
  const bool folded = written[0] == L'~';
  const std::wstring op = folded ? written.substr(1) : written;
  if (a.kind == Value::number && b.kind == Value::number) return truth(compareNumbers(op, a.integer, b.integer));
  if (a.kind != b.kind) return ConditionTruth::unknown;  // left undecided rather than guessed
  return truth(folded ? compareTexts(op, upper(a.string), upper(b.string)) : compareTexts(op, a.string, b.string));
}

ConditionTruth notOf(ConditionTruth a) {
  return a == ConditionTruth::unknown ? a : truth(a == ConditionTruth::isFalse);
}

ConditionTruth combine(const std::wstring& op, ConditionTruth a, ConditionTruth b) {
  const ConditionTruth no = ConditionTruth::isFalse, yes = ConditionTruth::isTrue;
  if (op == L"AND") return a == no || b == no ? no : a == yes && b == yes ? yes : ConditionTruth::unknown;
  if (op == L"OR") return a == yes || b == yes ? yes : a == no && b == no ? no : ConditionTruth::unknown;
  if (op == L"IMP") return combine(L"OR", notOf(a), b);
  if (a == ConditionTruth::unknown || b == ConditionTruth::unknown) return ConditionTruth::unknown;
  return op == L"XOR" ? truth(a != b) : truth(a == b);  // EQV
}

struct SyntaxFailure {
  ConditionSyntaxError error;
};

// Recursive descent over the text; each level returns the truth its part has under `known`.
class ConditionReader {
 public:
  ConditionReader(const std::wstring& text, const std::vector<std::pair<std::wstring, std::wstring>>& known)
      : text_(text), known_(known) {}

  ConditionTruth read() {
    const ConditionTruth result = level(0);
    skipBlanks();
    if (at_ < text_.size()) fail(L"\"" + shownToken() + L"\" cannot follow a complete condition; an operator such as "
                                 L"AND or OR is missing before it");
    return result;
  }

 private:
  static constexpr const wchar_t* kLogical[] = {L"IMP", L"EQV", L"XOR", L"OR", L"AND"};
  static constexpr size_t kLevels = 5;
  // Far beyond any written condition; it keeps a crafted one from exhausting the stack.
  static constexpr size_t kMostNesting = 200;

  // One more "(" or NOT around the rest, for as long as the reading is inside it.
  class Nested {
   public:
    explicit Nested(ConditionReader& reader) : reader_(reader) {
      if (++reader_.nesting_ > kMostNesting)
        reader_.fail(L"the condition nests more than " + std::to_wstring(kMostNesting) + L" parentheses or NOTs");
    }
    ~Nested() { --reader_.nesting_; }
    Nested(const Nested&) = delete;
    Nested& operator=(const Nested&) = delete;

   private:
    ConditionReader& reader_;
  };

  [[noreturn]] void fail(const std::wstring& problem, size_t at) { throw SyntaxFailure{{at + 1, problem}}; }
  [[noreturn]] void fail(const std::wstring& problem) { fail(problem, at_); }

  void skipBlanks() {
    while (at_ < text_.size() && isBlank(text_[at_])) ++at_;
  }

  size_t nameEnd(size_t from) const {
    size_t end = from;
    if (end < text_.size() && startsName(text_[end]))
      while (end < text_.size() && continuesName(text_[end])) ++end;
    return end;
  }

  // The keyword at the reading place, in any case, if it is a whole word there.
  bool keyword(const wchar_t* word) {
    skipBlanks();
    const size_t end = nameEnd(at_);
    if (upper(text_.substr(at_, end - at_)) != word) return false;
    at_ = end;
    return true;
  }

  std::wstring shownToken() {
    const size_t end = nameEnd(at_);
    return end > at_ ? text_.substr(at_, end - at_) : text_.substr(at_, 1);
  }

  ConditionTruth level(size_t n) {
    if (n == kLevels) return negation();
    ConditionTruth result = level(n + 1);
    while (keyword(kLogical[n])) result = combine(kLogical[n], result, level(n + 1));
    return result;
  }

  ConditionTruth negation() {
    if (keyword(L"NOT")) {
      const Nested inside(*this);
      return notOf(negation());
    }
    skipBlanks();
    if (at_ < text_.size() && text_[at_] == L'(') {
      const Nested inside(*this);
      const size_t open = at_++;
      const ConditionTruth inner = level(0);
      skipBlanks();
      if (at_ >= text_.size() || text_[at_] != L')')
        fail(L"the \"(\" at character " + std::to_wstring(open + 1) + L" is not closed by \")\"");
      ++at_;
      return inner;
    }
    const Value left = value();
    const std::wstring op = comparison();
    if (op.empty()) return truthOf(left);
    return compare(op, left, value());
  }

  std::wstring comparison() {
    skipBlanks();
    static const wchar_t* const kOperators[] = {L"<>", L"<=", L">=", L"><", L"<<", L">>", L"=", L"<", L">"};
    const size_t start = at_;
    const bool folded = at_ < text_.size() && text_[at_] == L'~';
    if (folded) ++at_;
    for (const wchar_t* op : kOperators) {
      if (text_.compare(at_, std::wstring(op).size(), op) != 0) continue;
      at_ += std::wstring(op).size();
      return (folded ? L"~" : L"") + std::wstring(op);
    }
    if (folded) fail(L"\"~\" must be followed by a comparison operator such as = or ><", start);
    return L"";
  }

  Value value() {
    skipBlanks();
    if (at_ >= text_.size())
      fail(L"the condition ends where a value (a property, a \"text\" or a number) was expected");
    const wchar_t c = text_[at_];
    if (c == L'"') return quoted();
    if (isDigit(c) || (c == L'-' && at_ + 1 < text_.size() && isDigit(text_[at_ + 1]))) return number();
    const bool state = c == L'%' || c == L'$' || c == L'?' || c == L'&' || c == L'!';
    const size_t start = at_ + (state ? 1 : 0), end = nameEnd(start);
    if (end == start)
      fail(state ? L"\"" + std::wstring(1, c) + L"\" must be followed by a name"
                 : L"\"" + shownToken() + L"\" is no value: a property, a \"text\" or a number was expected");
    const std::wstring name = text_.substr(start, end - start);
    for (const wchar_t* word : {L"NOT", L"AND", L"OR", L"XOR", L"EQV", L"IMP"})
      if (!state && upper(name) == word) fail(L"the operator " + name + L" stands where a value was expected");
    at_ = end;
    return state ? Value{} : property(name);
  }

  Value property(const std::wstring& name) const {
    for (const auto& entry : known_)
      if (entry.first == name) return numberIfWhole(Value{Value::text, entry.second, 0, true});
    return Value{};
  }

  Value quoted() {
    const size_t close = text_.find(L'"', at_ + 1);
    if (close == std::wstring::npos) fail(L"the \" that opens a text is not closed by another \"");
    Value text{Value::text, text_.substr(at_ + 1, close - at_ - 1)};
    at_ = close + 1;
    return text;
  }

  Value number() {
    const size_t start = at_;
    if (text_[at_] == L'-') ++at_;
    while (at_ < text_.size() && isDigit(text_[at_])) ++at_;
    if (at_ < text_.size() && continuesName(text_[at_]))
      fail(L"\"" + text_.substr(start, nameEnd(at_) - start) + L"\" is neither a number nor a property name "
           L"(a name starts with a letter or \"_\")", start);
    return numberIfWhole(Value{Value::text, text_.substr(start, at_ - start)});
  }

  const std::wstring& text_;
  const std::vector<std::pair<std::wstring, std::wstring>>& known_;
  size_t at_ = 0;
  size_t nesting_ = 0;
};

}  // namespace

ConditionSyntaxError conditionSyntaxError(const std::wstring& condition) {
  size_t blanks = 0;
  while (blanks < condition.size() && isBlank(condition[blanks])) ++blanks;
  if (blanks == condition.size()) return {};
  try {
    ConditionReader(condition, {}).read();
    return {};
  } catch (const SyntaxFailure& failure) {
    return failure.error;
  }
}

ConditionTruth conditionTruth(const std::wstring& condition,
                              const std::vector<std::pair<std::wstring, std::wstring>>& known) {
  try {
    return ConditionReader(condition, known).read();
  } catch (const SyntaxFailure&) {
    return ConditionTruth::unknown;
  }
}
