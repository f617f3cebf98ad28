// Checks the template substitution against a literal model of the C runtime's line
// reads and writes with in-place replacement, and parses fuzzed Parameters pieces.
#include "actions/text/TemplateEdit.h"
#include "fuzz/FuzzInput.h"

namespace {

// One fgetws(buffer, 4096) on a text-mode stream over `in`, from `at`.
bool readLine(std::string_view in, size_t& at, std::wstring& line) {
  line.clear();
  // A read holds at most 4095 characters, as the buffer's last place is for the null. The 0x1A
  // byte ends a text-mode stream; it is not consumed, so later reads stop there too.
  while (line.size() < 4095 && at < in.size() && in[at] != '\x1a') {
    wchar_t c = static_cast<unsigned char>(in[at++]);
    // A "\r\n" pair becomes one "\n" and counts as one character; a lone '\r' stays.
    if (c == L'\r' && at < in.size() && in[at] == '\n') c = in[at++];
    line += c;
    if (c == L'\n') break;
  }
  return !line.empty();
}

// The output, or "error" when a NUL is read or a character above 0xFF would be written.
std::string referenceApply(std::string_view in, const TemplateSubstitutions& substitutions) {
  std::string out;
  size_t at = 0;
  for (std::wstring read; readLine(in, at, read);) {
    if (read.find(L'\0') != std::wstring::npos) return "error";
    std::wstring line = read;
    for (const auto& [placeholder, value] : substitutions) {
      std::string bytes;
      if (placeholder.empty() || !latin1Bytes(placeholder, bytes)) continue;
      for (size_t found = line.find(placeholder); found != std::wstring::npos;
           found = line.find(placeholder, found + value.size()))
        line.replace(found, placeholder.size(), value);
    }
    for (wchar_t c : line) {
      if (static_cast<uint32_t>(c) > 0xFF) return "error";
      if (c == L'\n') out += "\r\n";
      else out += static_cast<char>(c);
    }
  }
  return out;
}

// The first piece is the template path. Up to four more are random joins of one to four tokens, so
// many are malformed and the parser must cope with them.
std::vector<std::wstring> fuzzPieces(FuzzedDataProvider& data) {
  static const std::vector<std::wstring> tokens{L"A",  L"B",       L"{",     L"}", L"=",      L"Escape(",
                                                L"UNIX(", L")",     L"\\",    L">", L"\u0416", L"\u00e9", L"\n"};
  std::vector<std::wstring> pieces{L"t.tpl"};
  const size_t count = data.ConsumeIntegralInRange<size_t>(0, 4);
  for (size_t i = 0; i < count; ++i) {
    std::wstring piece;
    for (size_t n = data.ConsumeIntegralInRange<size_t>(1, 4); n > 0; --n)
      piece += tokens[data.ConsumeIntegralInRange<size_t>(0, tokens.size() - 1)];
    pieces.push_back(piece);
  }
  return pieces;
}

std::string applied(const TemplateSubstitutions& substitutions, const std::string& in) {
  std::string out;
  try {
    TemplateSubstitution(substitutions, latin1Bytes).apply(in, [&out](std::string_view bytes) { out += bytes; });
  } catch (const TemplateTextError&) {
    return "error";
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  FuzzedDataProvider data(bytes, size);
  const TemplateParameters parameters = parseTemplateParameters(fuzzPieces(data));
  FUZZ_CHECK(parameters.templatePath == L"t.tpl" && parameters.targetPath == L"t.tpl");
  bool boundedGrowth = true;
  for (const auto& [placeholder, value] : parameters.substitutions) {
    FUZZ_CHECK(!placeholder.empty());
    boundedGrowth &= value.size() <= 3;
  }
  const std::string body = fuzzBody(data, std::vector<std::string>{"A", "B", "{", "}", "(", ")", "\\", "x",
                                                                  "\r", "\n", "\r\n", std::string(1, '\0'),
                                                                  "\x1a", "\xe9", std::string(1000, 'x')});
  const std::string plain = applied({}, body);
  if (plain != "error") FUZZ_CHECK(applied({}, plain) == plain);
  // Each placeholder's pass can multiply a line by its value's length: keep lines small.
  if (boundedGrowth)
    FUZZ_CHECK(applied(parameters.substitutions, body) == referenceApply(body, parameters.substitutions));
  return 0;
}
