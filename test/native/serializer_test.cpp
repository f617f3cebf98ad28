// The wire format of the management service: what the writer produces, what the reader
// makes of well-formed and malformed replies, and that a count is checked before anything
// is allocated for it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "srvclient/text/vserializer.h"

// Every allocation of the objects linked with --wrap=malloc (the module's text code) passes
// here, so that a test can see the largest request.
extern "C" void* __real_malloc(size_t size);
// Only ever grows between resets, so a test must set it to 0 right before the step it measures.
size_t largestMalloc = 0;
// The linker sends the wrapped objects' malloc calls here and resolves __real_malloc to the real
// one. C linkage keeps both names exactly as the linker option expects them.
extern "C" void* __wrap_malloc(size_t size) {
  if (size > largestMalloc) largestMalloc = size;
  return __real_malloc(size);
}

namespace {

using Bytes = std::vector<uint8_t>;

// Copies length() bytes, not capacity(), so unused room in the buffer does not show up in
// comparisons.
Bytes written(const vserializer& writer) { return Bytes(writer.data(), writer.data() + writer.length()); }

vserializer readerOf(const Bytes& bytes, vserializer::NarrowDecoder decode = nullptr) {
  return vserializer::reader(bytes.data(), uint32_t(bytes.size()), decode);
}

// Lets the tables put a reply together from parts, such as an error mark followed by a text.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// In the place of a count, these four bytes say that the service failed and that a string with its
// message follows.
const Bytes kMark = {0xFF, 0xFF, 0xFF, 0xFF};

Bytes wide(const std::wstring& text) {
  vserializer writer;
  writer.writeString(text);
  return written(writer);
}

// Text is a normal reply, ServiceError a failure reported by the service in a well-formed reply,
// and Protocol a reply the reader could not make sense of.
enum class Outcome { Text, ServiceError, Protocol };

struct Read {
  Outcome outcome;
  std::wstring text;  // the string read, or the exception's message
  size_t traceSize = 0;
};

// Turns each way a read can end into a value the tables can compare. Handlers are tried in order,
// so invalidprotocol is caught first, and a vexception reaching the second handler counts as the
// service's own error.
Read readString(const Bytes& bytes, vserializer::NarrowDecoder decode = nullptr) {
  vserializer reader = readerOf(bytes, decode);
  try {
    return Read{Outcome::Text, reader.readString()};
  } catch (const vserializer::invalidprotocol& e) {
    return Read{Outcome::Protocol, e.message(), e.trace().size()};
  } catch (const vexception& e) {
    return Read{Outcome::ServiceError, e.message(), e.trace().size()};
  }
}

// A string's count is in bytes and includes the one for the character size: "A" gives 3, for the
// size 2 and two bytes of text, with no terminator. An integer is a blob of four bytes, low byte
// first. Raw bytes get no count.
TEST(Serializer, WritesStringsBlobsAndIntegers) {
  struct Case {
    const char* what;
    void (*write)(vserializer&);
    Bytes bytes;
  } cases[] = {
      {"empty string", [](vserializer& w) { w.writeString(L""); }, {1, 0, 0, 0, 2}},
      {"A", [](vserializer& w) { w.writeString(L"A"); }, {3, 0, 0, 0, 2, 0x41, 0}},
      {"two characters", [](vserializer& w) { w.writeString(L"\u00e9\u4e2d"); }, {5, 0, 0, 0, 2, 0xE9, 0, 0x2D, 0x4E}},
      {"integer", [](vserializer& w) { w.writeInt32(2); }, {4, 0, 0, 0, 2, 0, 0, 0}},
      {"negative integer", [](vserializer& w) { w.writeInt32(-2); }, {4, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF}},
      {"blob", [](vserializer& w) { w.writeBlob("xyz", 3); }, {3, 0, 0, 0, 'x', 'y', 'z'}},
      {"empty blob", [](vserializer& w) { w.writeBlob(nullptr, 0); }, {0, 0, 0, 0}},
      {"raw", [](vserializer& w) { w.writeRaw("ab", 2); }, {'a', 'b'}},
      {"nothing raw", [](vserializer& w) { w.writeRaw(nullptr, 0); }, {}},
  };
  for (const Case& c : cases) {
    vserializer writer;
    c.write(writer);
    EXPECT_EQ(written(writer), c.bytes) << c.what;
    // Still true after writing: it tells how the object was made, not whether it holds data.
    EXPECT_TRUE(writer.createdEmpty()) << c.what;
  }
}

// Capacity is the length rounded up to a multiple of 16. Sixteen bytes fill the first step exactly
// and the 17th opens the second. The blob then adds 4 bytes of count and 40 of data, making 61 and
// so 64.
TEST(Serializer, GrowsInSixteenByteStepsAndAppendsAnotherWriter) {
  vserializer writer;
  EXPECT_EQ(writer.capacity(), 0u);
  writer.writeRaw("a", 1);
  EXPECT_EQ(writer.capacity(), 16u);
  writer.writeRaw(std::string(15, 'b').data(), 15);
  EXPECT_EQ(writer.capacity(), 16u);
  writer.writeRaw("c", 1);
  EXPECT_EQ(writer.capacity(), 32u);
  writer.writeBlob(std::string(40, 'd').data(), 40);
  EXPECT_EQ(writer.length(), 61u);
  EXPECT_EQ(writer.capacity(), 64u);

  vserializer request;
  request.writeBlob("g", 1);
  // The other writer's bytes follow as they are, without a count of their own.
  request.append(writer);
  EXPECT_EQ(written(request), Bytes({1, 0, 0, 0, 'g'}) + written(writer));
}

// A count of 0 is an error because even an empty string holds its character size. With count 4 and
// size 2, three bytes of text remain, so one character is read and the odd byte ignored. After an
// error mark, anything but a readable message, a second mark included, becomes the double
// exception.
TEST(Serializer, ReadsStringsAndReportsBadReplies) {
  const std::wstring unexpectedEnd = L"Unexpected end of data when read from serializer.";
  const std::wstring noCString = L"Unexpected end of data when read C-string from serializer.";
  const std::wstring charSize = L"Unsupported char size when read C-string from serializer.";
  const std::wstring doubleError = L"Double exception on read from serializer";
  struct Case {
    const char* what;
    Bytes bytes;
    Outcome outcome;
    std::wstring text;
  } cases[] = {
      {"empty string", {1, 0, 0, 0, 2}, Outcome::Text, L""},
      {"A", {3, 0, 0, 0, 2, 0x41, 0}, Outcome::Text, L"A"},
      {"8-bit abc", {4, 0, 0, 0, 1, 'a', 'b', 'c'}, Outcome::Text, L"abc"},
      {"8-bit empty", {1, 0, 0, 0, 1}, Outcome::Text, L""},
      {"odd last byte ignored", {4, 0, 0, 0, 2, 0x41, 0, 0x42}, Outcome::Text, L"A"},
      {"count 0", {0, 0, 0, 0}, Outcome::Protocol, noCString},
      {"count past the end", {5, 0, 0, 0, 2, 0x41, 0}, Outcome::Protocol, unexpectedEnd},
      {"count 0xFFFFFFF0", {0xF0, 0xFF, 0xFF, 0xFF, 2, 0x41, 0}, Outcome::Protocol, unexpectedEnd},
      {"count cut short", {3, 0, 0}, Outcome::Protocol, unexpectedEnd},
      {"nothing", {}, Outcome::Protocol, unexpectedEnd},
      {"character size 3", {3, 0, 0, 0, 3, 0x41, 0}, Outcome::Protocol, charSize},
      {"character size 0", {1, 0, 0, 0, 0}, Outcome::Protocol, charSize},
      {"error mark", kMark + wide(L"Setting not found"), Outcome::ServiceError, L"Setting not found"},
      {"error mark with 8-bit text", kMark + Bytes{3, 0, 0, 0, 1, 'n', 'o'}, Outcome::ServiceError, L"no"},
      {"double error mark", kMark + kMark + wide(L"inner"), Outcome::Protocol, doubleError},
      {"many error marks", kMark + kMark + kMark + kMark + wide(L"x"), Outcome::Protocol, doubleError},
      {"error mark without text", kMark, Outcome::Protocol, doubleError},
      {"error text cut short", kMark + Bytes{9, 0, 0, 0, 2, 0x41}, Outcome::Protocol, doubleError},
      {"error text of count 0", kMark + Bytes{0, 0, 0, 0}, Outcome::Protocol, doubleError},
  };
  for (const Case& c : cases) {
    const Read read = readString(c.bytes);
    EXPECT_EQ(int(read.outcome), int(c.outcome)) << c.what;
    EXPECT_EQ(read.text, c.text) << c.what;
    // The service's own error has no trace of ours; the reader's errors name the reader.
    if (read.outcome == Outcome::ServiceError) EXPECT_EQ(read.traceSize, 0u) << c.what;
    if (read.outcome == Outcome::Protocol) EXPECT_EQ(read.traceSize, 1u) << c.what;
  }
}

// Three bytes follow the count, so 4 is the smallest count that is too large. The huge ones would
// show up as huge requests if the buffer were allocated before the check.
TEST(Serializer, ACountIsCheckedBeforeItsBufferIsAllocated) {
  for (uint32_t count : {0xFFFFFFF0u, 0x7FFFFFFFu, 4u}) {
    Bytes bytes = {uint8_t(count), uint8_t(count >> 8), uint8_t(count >> 16), uint8_t(count >> 24), 2, 0x41, 0};
    largestMalloc = 0;
    vserializer reader = readerOf(bytes);
    // Saved now, because readString below makes a reader of its own and the watch is reset after
    // it.
    const size_t copied = largestMalloc;  // the watch sees the reader's own copy
    EXPECT_EQ(readString(bytes).text, L"Unexpected end of data when read from serializer.") << count;
    largestMalloc = 0;
    EXPECT_THROW(reader.readBlob(), vserializer::invalidprotocol) << count;
    // Zero means the failed read asked the watched malloc for nothing at all.
    EXPECT_EQ(largestMalloc, 0u) << count;
    EXPECT_EQ(copied, bytes.size()) << count;
  }
}

// The decoder gets the text bytes only, without the character size: count 3 leaves "hi".
TEST(Serializer, NarrowTextGoesThroughTheReadersDecoder) {
  const auto decode = [](const std::string& bytes) { return L"decoded:" + std::wstring(bytes.begin(), bytes.end()); };
  EXPECT_EQ(readString({3, 0, 0, 0, 1, 'h', 'i'}, decode).text, L"decoded:hi");
  // Without one, each byte is one character (also above 0x7F).
  EXPECT_EQ(readString({3, 0, 0, 0, 1, 0xE9, 'x'}).text, L"\u00e9x");
}

// Values carry no type or name, so they must be read in the order they were written.
TEST(Serializer, ReadsValuesInOrderAndRawBytes) {
  vserializer writer;
  writer.writeString(L"first");
  writer.writeBlob("\x01\x02", 2);
  writer.writeBlob(nullptr, 0);
  writer.writeString(L"");
  writer.writeRaw("tail", 4);
  vserializer reader = readerOf(written(writer));
  EXPECT_FALSE(reader.createdEmpty());
  EXPECT_EQ(reader.readString(), L"first");
  const vserializer::Blob blob = reader.readBlob();
  // Stops here on a wrong size, as the next line reads two bytes through the pointer.
  ASSERT_EQ(blob.size, 2u);
  EXPECT_EQ(Bytes(blob.data.get(), blob.data.get() + 2), Bytes({1, 2}));
  const vserializer::Blob none = reader.readBlob();
  EXPECT_EQ(none.data, nullptr);
  EXPECT_EQ(none.size, 0u);
  EXPECT_EQ(reader.readString(), L"");
  char tail[5] = "";
  // Asks for five bytes with four left. The failed read must not move the position, or the read of
  // four after it would fail too.
  EXPECT_THROW(reader.readRaw(tail, 5), vserializer::invalidprotocol);
  reader.readRaw(tail, 4);
  EXPECT_EQ(std::string(tail, 4), "tail");
  EXPECT_EQ(reader.position(), reader.length());
  EXPECT_THROW(reader.readRaw(tail, 1), vserializer::invalidprotocol);
  // Reading nothing at the very end is allowed, while one byte more throws.
  reader.readRaw(tail, 0);
}

}  // namespace
