#pragma once
// Whole-file read and rewrite shared by "FixIniFile" and "FixConfFile".
#include <functional>
#include <string>
#include <string_view>

// The file's bytes, read with share-read access.
std::string readFileBytes(const std::wstring& path);

// The file's text, decoded from its bytes, and those bytes.
struct FileText {
  std::wstring text;
  std::string bytes;
};
FileText readFileText(const std::wstring& path, std::wstring (*decode)(const std::string& bytes));

using TextEncoder = std::function<std::string(const std::wstring& text)>;

// Whether encoding the file's text gives its bytes back. Bytes that are no text in the code
// page (an unassigned or cut pair, a second code of one character) would otherwise come back
// as other bytes anywhere in a rewritten file.
bool encodesBack(const FileText& file, const TextEncoder& encode);

// Replaces a file's content with wide text that arrives in pieces. Each piece is converted
// to bytes as it arrives, so that a big file never needs a second whole wide copy; the file
// is truncated only by finish(), once every byte is ready, so that a failed conversion
// leaves the old file as it was.
class EncodingFileWriter {
 public:
  using Encoder = TextEncoder;

  // `expectedBytes`: about how many bytes the new content has, so that they are gathered
  // without reallocating.
  EncodingFileWriter(std::wstring path, Encoder encode, size_t expectedBytes);

  void write(std::wstring_view text);
  // Creates or truncates the file (write access, share read) and writes every byte.
  void finish();

 private:
  void encodePending(bool last);

  std::wstring path_;
  Encoder encode_;
  std::wstring pending_;
  std::string bytes_;
};
