#pragma once
// Whole-file read and rewrite shared by "FixIniFile" and "FixConfFile".
#include <functional>
#include <string>
#include <string_view>

#include "fs/VFile.h"

// The file's bytes, read with share-read access.
std::string readFileBytes(const std::wstring& path);

// Replaces a file's content with wide text converted to bytes piece by piece as it arrives,
// so that a big file never needs a second whole copy in memory. The file is created or
// truncated (write access, share read) with the first bytes, at the latest by finish().
class EncodingFileWriter {
 public:
  using Encoder = std::function<std::string(const std::wstring& text)>;

  EncodingFileWriter(std::wstring path, Encoder encode);

  void write(std::wstring_view text);
  void finish();

 private:
  void flush(bool last);

  std::wstring path_;
  Encoder encode_;
  VFile file_;
  std::wstring pending_;
};
