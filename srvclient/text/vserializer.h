#pragma once
// The byte buffer of the management service's wire format (no Windows header): requests
// are written into one, replies are read from one. Integers are little-endian; a blob is a
// 32-bit count and its bytes; a string is a blob whose first byte is the character size (2:
// UTF-16LE, 1: 8-bit); the count 0xFFFFFFFF in place of a blob or string is the service's
// error mark, followed by a string with its text.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "runtime/text/ExceptionTrace.h"

// Bytes from the C runtime's allocator, freed with free().
struct FreeBytes {
  void operator()(uint8_t* bytes) const noexcept { std::free(bytes); }
};
using SerializerBytes = std::unique_ptr<uint8_t[], FreeBytes>;

class vserializer {
 public:
  // Malformed or short data.
  class invalidprotocol : public vexception {
   public:
    using vexception::vexception;
  };

  // The wide text of an 8-bit string's bytes (the ANSI code page's on Windows). None: each
  // byte is one character.
  using NarrowDecoder = std::wstring (*)(const std::string& bytes);

  struct Blob {
    SerializerBytes data;  // null for a count of 0
    uint32_t size = 0;
  };

  // A writer, empty.
  vserializer() = default;
  // A reader over `size` received bytes, which it takes over.
  vserializer(SerializerBytes data, uint32_t size, NarrowDecoder decode);
  // A reader over a copy of the bytes.
  static vserializer reader(const void* bytes, uint32_t size, NarrowDecoder decode);
  // `size` (not 0) bytes for a reader; failure raises the out-of-memory exception.
  static SerializerBytes allocate(uint32_t size);
  vserializer(vserializer&&) = default;
  vserializer& operator=(vserializer&&) = default;
  vserializer(const vserializer&) = delete;
  vserializer& operator=(const vserializer&) = delete;

  // Each appends at the end; growing past the allocation fails with the out-of-memory exception.
  void writeString(const std::wstring& text);
  void writeBlob(const void* bytes, uint32_t size);
  void writeRaw(const void* bytes, uint32_t size);
  // As a blob of 4 bytes.
  void writeInt32(int32_t value);
  void append(const vserializer& other);

  // Each reads from the read position and advances it. Data that ends too soon or is
  // malformed raises invalidprotocol; the error mark raises a vexception with the service's
  // text and no trace.
  void readRaw(void* destination, uint32_t size);
  Blob readBlob();
  std::wstring readString();

  const uint8_t* data() const { return data_.get(); }
  uint32_t length() const { return length_; }
  uint32_t position() const { return position_; }
  uint32_t capacity() const { return capacity_; }
  bool createdEmpty() const { return createdEmpty_; }

 private:
  // `inErrorText`: reading the text of an error mark, where a further mark can only end in
  // "Double exception on read from serializer" (so a run of marks never nests deeper).
  Blob readBlob(bool inErrorText);
  std::wstring readString(bool inErrorText);
  void reserve(uint32_t more);

  SerializerBytes data_;
  uint32_t position_ = 0;
  uint32_t length_ = 0;
  uint32_t capacity_ = 0;
  bool createdEmpty_ = true;
  NarrowDecoder decode_ = nullptr;
};
