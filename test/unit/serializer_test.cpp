// The serializer in the module's own 32-bit process, where an allocation of almost 4 GiB
// fails: a count past the reply fails as a protocol error before anything is allocated,
// and a writer that cannot grow fails with the out-of-memory exception.
#include <windows.h>
#include <gtest/gtest.h>

#include "runtime/vexception.h"
#include "srvclient/text/vserializer.h"

namespace {

TEST(SerializerInWine, ACountOfAlmostFourGibibytesIsRefusedBeforeAllocating) {
  const uint8_t reply[] = {0xF0, 0xFF, 0xFF, 0xFF, 2, 0x41, 0};
  for (bool asString : {false, true}) {
    vserializer reader = vserializer::reader(reply, sizeof reply, nullptr);
    try {
      if (asString) reader.readString();
      else reader.readBlob();
      ADD_FAILURE() << "read past the reply";
    } catch (const vserializer::invalidprotocol& e) {
      EXPECT_EQ(e.message(), L"Unexpected end of data when read from serializer.");
    } catch (const vexception& e) {
      ADD_FAILURE() << "not a protocol error: " << std::string(e.message().begin(), e.message().end());
    }
  }
}

TEST(SerializerInWine, AWriterThatCannotGrowFailsWithTheOutOfMemoryException) {
  const std::wstring outOfMemory = osErrorText(ERROR_OUTOFMEMORY, nullptr);
  const char byte = 'x';
  struct Case {
    const char* what;
    void (*write)(vserializer&, const char*);
  } cases[] = {
      {"a blob past 4 GiB", [](vserializer& w, const char* p) { w.writeBlob(p, 0xFFFFFFF0u); }},
      {"raw bytes of 3 GiB", [](vserializer& w, const char* p) { w.writeRaw(p, 0xC0000000u); }},
  };
  for (const Case& c : cases) {
    vserializer writer;
    writer.writeRaw(&byte, 1);
    try {
      c.write(writer, &byte);
      ADD_FAILURE() << c.what;
    } catch (const vexception& e) {
      EXPECT_EQ(e.message(), outOfMemory) << c.what;
      EXPECT_TRUE(e.trace().empty()) << c.what;
    }
    EXPECT_EQ(writer.length(), 1u) << c.what;
    EXPECT_EQ(writer.data()[0], 'x') << c.what;
  }
}

}  // namespace
