#pragma once
// The values of the impersonation service's wire (no Windows header): little-endian 32-bit
// integers, blocks (a 32-bit byte count, then the bytes) and strings (the byte count, then
// the UTF-16LE code units, no terminator).
#include <cstddef>
#include <cstdint>
#include <string>

namespace ImpersonationWire {

// The status of an answer that carries the service's error text.
constexpr uint32_t errorStatus = 0xFFFFFFFFu;
constexpr size_t headerSize = 40;
// The second answer: the child's process handle and a word that is not used.
constexpr size_t processAnswerSize = 8;

// The request header: who asks, and the child's three standard handles as values in the
// client's process.
struct Header {
  uint32_t processId = 0;
  uint32_t threadId = 0;
  int64_t input = 0;
  int64_t output = 0;
  int64_t error = 0;
  uint32_t optionA = 0;
};

std::string integerBytes(uint32_t value);
// The integer in the first four of `bytes`.
uint32_t integerAt(const std::string& bytes, size_t offset = 0);
// The 40 bytes of the header, without the block's count.
std::string headerBytes(const Header& header);
// Each character of `text` as one UTF-16LE code unit.
std::string utf16Bytes(const std::wstring& text);
// The UTF-16LE code units of `bytes` as characters; an odd last byte is dropped.
std::wstring utf16Text(const std::string& bytes);

// Answers of status 0 and 2 carry no payload, whatever their count says.
inline bool hasPayload(uint32_t status) { return status != 0 && status != 2; }

}  // namespace ImpersonationWire
