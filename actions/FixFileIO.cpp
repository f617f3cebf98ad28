#include "actions/FixFileIO.h"

#include <algorithm>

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

EncodingFileWriter::EncodingFileWriter(std::wstring path, Encoder encode)
    : path_(std::move(path)), encode_(std::move(encode)) {
  pending_.reserve(kPieceChars);
}

void EncodingFileWriter::write(std::wstring_view text) {
  while (!text.empty()) {
    const size_t taken = std::min(text.size(), kPieceChars - pending_.size());
    pending_.append(text.data(), taken);
    text.remove_prefix(taken);
    if (pending_.size() == kPieceChars) flush(false);
  }
}

void EncodingFileWriter::finish() { flush(true); }

void EncodingFileWriter::flush(bool last) {
  if (file_.handle() == INVALID_HANDLE_VALUE)
    file_.open(path_, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  // A surrogate pair is converted whole, as in a conversion of the whole text.
  const wchar_t carried = !last && isHighSurrogate(pending_.back()) ? pending_.back() : 0;
  if (carried) pending_.pop_back();
  if (!pending_.empty()) {
    const std::string bytes = encode_(pending_);
    file_.write(bytes.data(), DWORD(bytes.size()), true);
  }
  pending_.clear();
  if (carried) pending_ += carried;
}
