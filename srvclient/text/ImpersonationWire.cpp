/*
 * Converts integers, the request header and text to and from the service's byte layout,
 * independently of the host's byte order.
 */
#include "srvclient/text/ImpersonationWire.h"

namespace ImpersonationWire {

namespace {

// Lowest byte first: 0x1234 in 2 bytes becomes 34 12.
void appendLittleEndian(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += char((value >> (8 * i)) & 0xFF);
}

}  // namespace

std::string integerBytes(uint32_t value) {
  std::string bytes;
  appendLittleEndian(bytes, value, 4);
  return bytes;
}

// Starts at the highest byte and shifts down. The caller must ensure that four bytes exist from
// `offset`; the uint8_t cast keeps bytes above 0x7F from sign-extending.
uint32_t integerAt(const std::string& bytes, size_t offset) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | uint8_t(bytes[offset + i]);
  return value;
}

std::string headerBytes(const Header& header) {
  std::string bytes;
  appendLittleEndian(bytes, header.processId, 4);
  appendLittleEndian(bytes, header.threadId, 4);
  appendLittleEndian(bytes, uint64_t(header.input), 8);
  appendLittleEndian(bytes, uint64_t(header.output), 8);
  appendLittleEndian(bytes, uint64_t(header.error), 8);
  appendLittleEndian(bytes, header.optionA, 4);
  // A closing zero word brings the fields to headerSize: 4 + 4 + 3 * 8 + 4 + 4 = 40.
  appendLittleEndian(bytes, 0, 4);
  return bytes;
}

std::string utf16Bytes(const std::wstring& text) {
  std::string bytes;
  bytes.reserve(text.size() * 2);
  for (const wchar_t c : text) appendLittleEndian(bytes, uint16_t(c), 2);
  return bytes;
}

std::wstring utf16Text(const std::string& bytes) {
  std::wstring text;
  text.reserve(bytes.size() / 2);
  for (size_t at = 0; at + 1 < bytes.size(); at += 2)
    text += wchar_t(uint8_t(bytes[at]) | (uint16_t(uint8_t(bytes[at + 1])) << 8));
  return text;
}

}  // namespace ImpersonationWire
