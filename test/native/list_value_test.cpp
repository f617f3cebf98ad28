#include "actions/text/ListValue.h"

#include <gtest/gtest.h>

namespace {

TEST(ListValue, FindsAndShowsWhatTheListCannotHold) {
  using namespace std::string_literals;
  const struct {
    const char* name;
    std::wstring value;
    size_t at;
    std::wstring shown;
  } cases[] = {
      {"plain text", L"C:\\app\\x.exe -a", std::wstring::npos, L"C:\\app\\x.exe -a"},
      {"tab, line feed and carriage return", L"a\tb\nc\rd", std::wstring::npos, L"a\tb\nc\rd"},
      {"a surrogate pair", L"x\xD83D\xDE00y", std::wstring::npos, L"x\xD83D\xDE00y"},
      {"a NUL", L"a\0b"s, 1, L"a[U+0000]b"},
      {"control characters", L"a\x01z\x1b", 1, L"a[U+0001]z[U+001B]"},
      {"a lone high surrogate", L"a\xD800", 1, L"a[U+D800]"},
      {"a lone low surrogate", L"\xDC00z", 0, L"[U+DC00]z"},
      {"two high surrogates", L"\xD800\xD800\xDC00", 0, L"[U+D800]\xD800\xDC00"},
      {"non-characters", L"a\xFFFE\xFFFF", 1, L"a[U+FFFE][U+FFFF]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unstorableListCharacter(c.value), c.at) << c.name;
    EXPECT_EQ(shownListValue(c.value), c.shown) << c.name;
  }
}

TEST(ListValue, TheFormattersNulToken) {
  const struct {
    std::wstring text;
    bool nul;
  } cases[] = {{L"a[~]b", true}, {L"{[~]}", true}, {L"a[\\~]b", false}, {L"~", false}, {L"[TILDE]", false}};
  for (const auto& c : cases) EXPECT_EQ(formatsNul(c.text), c.nul) << c.text.size();
}

}  // namespace
