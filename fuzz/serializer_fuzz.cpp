// Arbitrary replies of the management service through the reader: it never crashes, hangs
// or reads past the reply, never allocates more than the reply holds, and every failure is
// one of its own (invalidprotocol with one of its texts) or the service's error mark (a
// plain vexception without trace). Strings written by the writer read back unchanged.
#include <string>
#include <vector>

#include "fuzz/FuzzInput.h"
#include "srvclient/text/vserializer.h"

namespace {

bool knownProtocolText(const std::wstring& text) {
  return text == L"Unexpected end of data when read from serializer." ||
         text == L"Unexpected end of data when read C-string from serializer." ||
         text == L"Unsupported char size when read C-string from serializer." ||
         text == L"Double exception on read from serializer";
}

// One value of the reply; false once the reader has thrown.
bool readOne(vserializer& reader, int operation) {
  const uint32_t before = reader.position();
  try {
    if (operation == 0) {
      reader.readString();
    } else if (operation == 1) {
      const vserializer::Blob blob = reader.readBlob();
      FUZZ_CHECK(blob.size <= reader.length());
      FUZZ_CHECK((blob.size == 0) == (blob.data == nullptr));
      FUZZ_CHECK(reader.position() == before + 4 + blob.size);
    } else {
      char raw[8];
      reader.readRaw(raw, uint32_t(operation - 2));
      FUZZ_CHECK(reader.position() == before + uint32_t(operation - 2));
    }
    FUZZ_CHECK(reader.position() <= reader.length());
    return true;
  } catch (const vserializer::invalidprotocol& e) {
    FUZZ_CHECK(knownProtocolText(e.message()));
    FUZZ_CHECK(e.trace().size() == 1);
  } catch (const vexception& e) {
    FUZZ_CHECK(e.trace().empty());
  } catch (...) {
    FUZZ_CHECK(!"an exception of another kind left the reader");
  }
  return false;
}

void roundTrip(const std::vector<std::wstring>& texts) {
  vserializer writer;
  for (const std::wstring& text : texts) writer.writeString(text);
  vserializer reader = vserializer::reader(writer.data(), writer.length(), nullptr);
  for (const std::wstring& text : texts) FUZZ_CHECK(reader.readString() == text);
  FUZZ_CHECK(reader.position() == reader.length());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  FuzzedDataProvider data(bytes, size);
  std::vector<int> operations(data.ConsumeIntegralInRange<size_t>(1, 12));
  for (int& operation : operations) operation = data.ConsumeIntegralInRange<int>(0, 9);
  const std::vector<uint8_t> reply = data.ConsumeRemainingBytes<uint8_t>();

  vserializer reader = vserializer::reader(reply.data(), uint32_t(reply.size()), nullptr);
  for (int operation : operations)
    if (!readOne(reader, operation)) break;

  // The same bytes as the texts of strings: the writer's form reads back as written.
  std::vector<std::wstring> texts(1);
  for (size_t i = 0; i + 1 < reply.size(); i += 2) {
    const wchar_t unit = wchar_t(reply[i] | reply[i + 1] << 8);
    if (unit == 0) texts.emplace_back();
    else texts.back() += unit;
  }
  roundTrip(texts);
  return 0;
}
