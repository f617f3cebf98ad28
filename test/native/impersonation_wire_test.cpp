// The impersonation service's wire values: byte order, the header's layout with its
// sign-extended handle values, and strings as UTF-16LE.
#include <gtest/gtest.h>

#include <string>

#include "srvclient/text/ImpersonationWire.h"

namespace {

using namespace ImpersonationWire;

// Appends byte by byte, so zeros stay inside the string instead of ending it. The values are ints,
// so 0xFF needs no cast in the lists.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int value : values) out += char(value);
  return out;
}

TEST(ImpersonationWire, IntegersAreLittleEndian) {
  EXPECT_EQ(integerBytes(0x01020304u), bytes({4, 3, 2, 1}));
  EXPECT_EQ(integerAt(bytes({0xFF, 0xFF, 0xFF, 0xFF})), errorStatus);
  // The offset counts bytes: 2 skips both nines, and 08 00 00 00 reads as 8.
  EXPECT_EQ(integerAt(bytes({9, 9, 0x08, 0, 0, 0}), 2), 8u);
}

TEST(ImpersonationWire, HeaderLayout) {
  Header header;
  header.processId = 0x11223344u;
  header.threadId = 0x55u;
  // Widened to eight bytes with its sign, -2 becomes FE and seven FF. The error handle 0x7FFFFFFF
  // is positive, so its upper four bytes stay zero.
  header.input = -2;           // a handle value above 0x7FFFFFFF in a 32-bit process
  header.output = 0x1F4;
  header.error = 0x7FFFFFFF;
  header.optionA = 1;
  const std::string block = headerBytes(header);
  // Stops the test on a short block, because substr throws when its start lies past the end.
  ASSERT_EQ(block.size(), headerSize);
  EXPECT_EQ(block.substr(0, 4), bytes({0x44, 0x33, 0x22, 0x11}));
  EXPECT_EQ(block.substr(4, 4), bytes({0x55, 0, 0, 0}));
  EXPECT_EQ(block.substr(8, 8), bytes({0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(block.substr(16, 8), bytes({0xF4, 0x01, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(block.substr(24, 8), bytes({0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0}));
  EXPECT_EQ(block.substr(32, 4), bytes({1, 0, 0, 0}));
  // No field is set for these last four bytes, so they show the default of a fresh Header.
  EXPECT_EQ(block.substr(36, 4), bytes({0, 0, 0, 0}));
}

TEST(ImpersonationWire, StringsAreUtf16LittleEndian) {
  EXPECT_EQ(utf16Bytes(L"A\x20AC"), bytes({0x41, 0, 0xAC, 0x20}));
  EXPECT_EQ(utf16Bytes(L""), "");
  EXPECT_EQ(utf16Text(bytes({0x61, 0, 0x62, 0, 0x63})), L"ab") << "an odd last byte is dropped";
  // The length 9 is given because a plain literal would end at the first zero: two entries of four
  // characters with their terminators, and the closing zero.
  const std::wstring environment(L"A=1\0B=2\0\0", 9);
  EXPECT_EQ(utf16Text(utf16Bytes(environment)), environment) << "inner terminators stay";
}

TEST(ImpersonationWire, OnlyStatusZeroAndTwoCarryNoPayload) {
  for (uint32_t status : {0u, 2u}) EXPECT_FALSE(hasPayload(status)) << status;
  for (uint32_t status : {1u, 3u, 7u, errorStatus}) EXPECT_TRUE(hasPayload(status)) << status;
}

}  // namespace
