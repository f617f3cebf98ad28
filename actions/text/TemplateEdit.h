#pragma once
// The "FixTemplateFile" parameters and substitution (no Windows header).
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// Placeholder to value, applied in this (UTF-16 code unit) order.
using TemplateSubstitutions = std::map<std::wstring, std::wstring>;

struct TemplateParameters {
  std::wstring templatePath;
  std::wstring targetPath;
  TemplateSubstitutions substitutions;
};

// Piece 1 is "template" or "template>target"; every further piece is "placeholder=value",
// "Escape(placeholder)=value" (backslashes doubled) or "UNIX(placeholder)=value" (backslashes
// made slashes). An empty placeholder is dropped: it would match at every position.
// `pieces` holds at least one piece.
TemplateParameters parseTemplateParameters(const std::vector<std::wstring>& pieces);

// Turns the bytes of a template into the bytes of the generated file exactly as the C runtime's
// text mode in the C locale does through line reads (fgetws, 4096 characters) and line writes (fputws):
// - reading ends at the first Ctrl-Z (0x1A); CR LF reads as LF, any other CR stays a CR;
// - a read gives at most 4095 characters, so a longer line is substituted in pieces;
// - each byte is one character; each character up to 0xFF is written as that byte, LF as CR LF;
// - a read line is a C string, so it ends at a NUL character;
// - a character above 0xFF has no byte in the C locale: the write stops there and the rest of
//   that line, its line end included, is lost.
// In each line, for each placeholder in map order, every occurrence is replaced left to right,
// resuming after the inserted value (later placeholders see earlier values).
class TemplateSubstitution {
 public:
  explicit TemplateSubstitution(const TemplateSubstitutions& substitutions);

  std::string apply(std::string_view templateBytes) const;

 private:
  template <class Char>
  bool markOccurring(std::basic_string_view<Char> line, size_t from, std::vector<char>& occurs) const;
  void emitLine(std::string_view line, std::string& out, std::vector<char>& occurs) const;
  void substitute(std::wstring& line, std::vector<char>& occurs) const;

  std::vector<std::wstring> placeholders_;
  std::vector<std::wstring> values_;
  // Indices of the placeholders by first character; those starting above 0xFF share the last list.
  std::array<std::vector<uint32_t>, 257> byFirst_;
};
