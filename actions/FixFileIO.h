#pragma once
// Whole-file read and rewrite shared by "FixIniFile" and "FixConfFile".
#include <functional>
#include <string>
#include <string_view>

// The file's bytes, read with share-read access.
std::string readFileBytes(const std::wstring& path);

// The file's text, decoded from its bytes, and how many bytes it had.
struct FileText {
  std::wstring text;
  size_t bytes;
};
FileText readFileText(const std::wstring& path, std::wstring (*decode)(const std::string& bytes));

// Replaces a file's content with wide text that arrives in pieces. Each piece is converted
// to bytes as it arrives, so that a big file never needs a second whole wide copy; the file
// is truncated only by finish(), once every byte is ready, so that a failed conversion
// leaves the old file as it was.
class EncodingFileWriter {
 public:
  using Encoder = std::function<std::string(const std::wstring& text)>;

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
