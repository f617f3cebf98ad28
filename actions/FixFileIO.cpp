#include "actions/FixFileIO.h"

#include <algorithm>

#include "fs/VFile.h"

namespace {

// Small enough for the heap to reuse the same memory for every piece.
constexpr size_t kPieceChars = 32 * 1024;

bool isHighSurrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }

}  // namespace

std::string readFileBytes(const std::wstring& path) {
  VFile file;
  file.open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  return file.readToEnd();
}

FileText readFileText(const std::wstring& path, std::wstring (*decode)(const std::string& bytes)) {
  std::string bytes = readFileBytes(path);
  std::wstring text = decode(bytes);
  return FileText{std::move(text), std::move(bytes)};
}

bool encodesBack(const FileText& file, const TextEncoder& encode) {
  size_t done = 0;
  for (size_t at = 0; at < file.text.size();) {
    size_t taken = std::min(file.text.size() - at, kPieceChars);
    // A surrogate pair is converted whole.
    if (at + taken < file.text.size() && isHighSurrogate(file.text[at + taken - 1])) ++taken;
    const std::string piece = encode(file.text.substr(at, taken));
    if (file.bytes.compare(done, piece.size(), piece) != 0) return false;
    done += piece.size();
    at += taken;
  }
  return done == file.bytes.size();
}

EncodingFileWriter::EncodingFileWriter(std::wstring path, Encoder encode, size_t expectedBytes)
    : path_(std::move(path)), encode_(std::move(encode)) {
  pending_.reserve(kPieceChars);
  bytes_.reserve(expectedBytes);
}

void EncodingFileWriter::write(std::wstring_view text) {
  while (!text.empty()) {
    // pending_ is below kPieceChars here, so at least one character is taken and the loop
    // advances.
    const size_t taken = std::min(text.size(), kPieceChars - pending_.size());
    pending_.append(text.data(), taken);
    text.remove_prefix(taken);
    if (pending_.size() == kPieceChars) encodePending(false);
  }
}

void EncodingFileWriter::finish() {
  encodePending(true);
  VFile file;
  file.open(path_, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  if (!bytes_.empty()) file.write(bytes_.data(), DWORD(bytes_.size()), true);
}

// With last false, pending_ must not be empty, as back() is read. If the 32768th character is a
// high surrogate, 32767 are encoded and it opens the next piece; with last true it is encoded too.
void EncodingFileWriter::encodePending(bool last) {
  // A surrogate pair is converted whole, as in a conversion of the whole text.
  const wchar_t carried = !last && isHighSurrogate(pending_.back()) ? pending_.back() : 0;
  if (carried) pending_.pop_back();
  if (!pending_.empty()) bytes_ += encode_(pending_);
  pending_.clear();
  if (carried) pending_ += carried;
}
