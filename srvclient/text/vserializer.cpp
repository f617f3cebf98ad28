/*
 * Builds requests in a growing byte buffer and decodes replies with bounds checks. Writes end in
 * writeRaw, which makes room through reserve and advances length_; reads go through readRaw, which
 * advances position_ up to length_ at most. The code keeps position_ <= length_ <= capacity_, so
 * the unsigned differences between them cannot wrap.
 */
#include "srvclient/text/vserializer.h"

#include <cstring>

namespace {

constexpr uint32_t kErrorMark = 0xFFFFFFFFu;
constexpr uint8_t kNarrowChars = 1;
constexpr uint8_t kWideChars = 2;

void putUint32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = uint8_t(value >> (8 * i));
}

uint32_t getUint32(const uint8_t* at) {
  // Each byte is widened before its shift; as a plain int, a high byte above 0x7F would be shifted
  // into the sign bit.
  return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

}  // namespace

SerializerBytes vserializer::allocate(uint32_t size) {
  SerializerBytes bytes(static_cast<uint8_t*>(std::malloc(size)));
  if (!bytes) throwOutOfMemory();
  return bytes;
}

// The bytes must come from malloc, since they are later freed or reallocated. Capacity equals
// size, so there is no spare room.
vserializer::vserializer(SerializerBytes data, uint32_t size, NarrowDecoder decode)
    : data_(std::move(data)), length_(size), capacity_(size), createdEmpty_(false), decode_(decode) {}

vserializer vserializer::reader(const void* bytes, uint32_t size, NarrowDecoder decode) {
  SerializerBytes copy;
  // For size 0 the data stays null: malloc(0) may return null, which allocate would report as out
  // of memory.
  if (size) {
    copy = allocate(size);
    std::memcpy(copy.get(), bytes, size);
  }
  return vserializer(std::move(copy), size, decode);
}

void vserializer::reserve(uint32_t more) {
  if (more <= capacity_ - length_) return;
  // Rounds up to a multiple of 16 in 64 bits, so the sum cannot wrap: length 16 and 1 more give 32
  // & ~15 = 32.
  const uint64_t needed = (uint64_t(length_) + more + 15) & ~uint64_t(15);
  if (needed > UINT32_MAX) throwOutOfMemory();
  // On failure the old block is untouched and still owned by data_. On success realloc has already
  // dealt with it, so data_ must release the old pointer without freeing it.
  void* grown = std::realloc(data_.get(), size_t(needed));
  if (!grown) throwOutOfMemory();
  (void)data_.release();
  data_.reset(static_cast<uint8_t*>(grown));
  capacity_ = uint32_t(needed);
}

void vserializer::writeRaw(const void* bytes, uint32_t size) {
  if (size == 0) return;
  reserve(size);
  std::memcpy(data_.get() + length_, bytes, size);
  length_ += size;
}

void vserializer::writeBlob(const void* bytes, uint32_t size) {
  if (size > UINT32_MAX - 4) throwOutOfMemory();
  uint8_t count[4];
  putUint32(count, size);
  // Room for count and bytes is made at once, so running out of memory cannot leave a count
  // without its data.
  reserve(4 + size);
  writeRaw(count, 4);
  writeRaw(bytes, size);
}

void vserializer::writeInt32(int32_t value) {
  uint8_t bytes[4];
  putUint32(bytes, uint32_t(value));
  writeBlob(bytes, 4);
}

// Native builds keep one UTF-16 code unit in each wide character too.
void vserializer::writeString(const std::wstring& text) {
  // Keeps the total of 4 + 1 + 2 * size bytes within 32 bits.
  if (text.size() > (UINT32_MAX - 5) / 2) throwOutOfMemory();
  // The count includes the size byte: "ab" gives 1 + 2 * 2 = 5 and is written as 05 00 00 00 02 61
  // 00 62 00.
  const uint32_t count = 1 + 2 * uint32_t(text.size());
  uint8_t head[5];
  putUint32(head, count);
  head[4] = kWideChars;
  reserve(4 + count);
  writeRaw(head, 5);
  for (wchar_t c : text) {
    const uint8_t unit[2] = {uint8_t(c), uint8_t(uint32_t(c) >> 8)};
    writeRaw(unit, 2);
  }
}

void vserializer::append(const vserializer& other) { writeRaw(other.data(), other.length()); }

void vserializer::readRaw(void* destination, uint32_t size) {
  // Comparing with the unread rest avoids an overflowing sum; a read that fails leaves position_
  // where it was.
  if (size > length_ - position_)
    throw invalidprotocol(L"Unexpected end of data when read from serializer.", VLOC("vserializer::readRaw"));
  if (size) std::memcpy(destination, data_.get() + position_, size);
  position_ += size;
}

vserializer::Blob vserializer::readBlob() { return readBlob(false); }

// The count is checked against the bytes still unread before anything is allocated: a
// reply cannot make the reader ask for more memory than it holds itself.
vserializer::Blob vserializer::readBlob(bool inErrorText) {
  uint8_t head[4];
  readRaw(head, 4);
  const uint32_t count = getUint32(head);
  // Tested before the count is used as a length. The text that follows is read with inErrorText
  // set, so a second mark throws instead of recursing.
  if (count == kErrorMark) {
    if (inErrorText)
      throw invalidprotocol(L"Double exception on read from serializer", VLOC("vserializer::readBlob"));
    std::wstring text;
    try {
      text = readString(true);
    } catch (const vexception&) {
      throw invalidprotocol(L"Double exception on read from serializer", VLOC("vserializer::readBlob"));
    }
    throw vexception(text);
  }
  Blob blob;
  if (count == 0) return blob;
  if (count > length_ - position_)
    throw invalidprotocol(L"Unexpected end of data when read from serializer.", VLOC("vserializer::readBlob"));
  blob.data = allocate(count);
  readRaw(blob.data.get(), count);
  blob.size = count;
  return blob;
}

std::wstring vserializer::readString() { return readString(false); }

std::wstring vserializer::readString(bool inErrorText) {
  const Blob blob = readBlob(inErrorText);
  // Even an empty string has its size byte, so a count of 0 is malformed. Past this test blob.size
  // is at least 1 and the subtraction below cannot wrap.
  if (!blob.data)
    throw invalidprotocol(L"Unexpected end of data when read C-string from serializer.",
                          VLOC("vserializer::readString"));
  const uint8_t* text = blob.data.get() + 1;
  const uint32_t bytes = blob.size - 1;
  if (blob.data[0] == kNarrowChars) {
    if (decode_) return decode_(std::string(reinterpret_cast<const char*>(text), bytes));
    std::wstring widened(bytes, L'\0');
    for (uint32_t i = 0; i < bytes; ++i) widened[i] = wchar_t(text[i]);
    return widened;
  }
  if (blob.data[0] != kWideChars)
    throw invalidprotocol(L"Unsupported char size when read C-string from serializer.",
                          VLOC("vserializer::readString"));
  // An odd last byte is ignored: 5 bytes give 2 characters.
  std::wstring wide(bytes / 2, L'\0');
  for (uint32_t i = 0; i < wide.size(); ++i) wide[i] = wchar_t(text[2 * i] | text[2 * i + 1] << 8);
  return wide;
}
