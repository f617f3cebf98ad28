/*
 * Checks the edit of one setting in a configuration text: matching lines are replaced, a missing
 * setting is appended, and an empty value comments the matching lines out. The helper runs the
 * edit and collects the pieces given to the sink, so each test sees both the reported change and
 * the resulting text.
 */
#include "actions/text/ConfEdit.h"

#include <gtest/gtest.h>

namespace {

// The edit applied to `text`; nothing reaches the sink unless the text changes.
bool edit(std::wstring& text, const std::wstring& name, const std::wstring& matchSuffix, const std::wstring& value) {
  std::wstring rebuilt;
  const bool changed = editConfText(text, name, matchSuffix, value, [&](std::wstring_view piece) { rebuilt += piece; });
  EXPECT_EQ(changed, !rebuilt.empty());
  // The text is replaced only after a change, so a test can pass the same string in again for a
  // second run.
  if (changed) text = rebuilt;
  return changed;
}

struct ConfCase {
  const char* name;
  std::wstring text;
  // Joined to the name, this is the start a line must have once blanks and case are ignored:
  // "Port" and "80" match "Port 800" too.
  std::wstring matchSuffix;
  std::wstring value;
  std::wstring expected;  // empty: unchanged
};

TEST(ConfEdit, ReplacesAppendsAndCommentsOut) {
  const ConfCase cases[] = {
      {"replaces the matching line", L"Port 80", L"80", L"8080", L"Port 8080\r\n"},
      {"the setting is already there", L"Port 8080\r\n", L"80", L"8080", L""},
      {"blanks and case are ignored in the line", L"  pORT\t 8080 \r\n", L"80", L"8080", L""},
      {"a prefix, not a whole-line match", L"Port 800\r\n", L"80", L"8080", L"Port 8080\r\n"},
      {"every matching line is replaced", L"Port 80\r\nx\r\nport 81\r\n", L"8", L"8080",
       L"Port 8080\r\nx\r\nPort 8080\r\n"},
      {"a found setting does not stop the replacement", L"Port 8080\r\nPort 80\r\n", L"80", L"8080",
       L"Port 8080\r\nPort 8080\r\n"},
      {"appends a missing setting", L"a 1\r\n", L"80", L"8080", L"a 1\r\n\r\nPort 8080\r\n"},
      {"appends to an empty file", L"", L"80", L"8080", L"\r\nPort 8080\r\n"},
      {"bare line feeds lose their empty lines", L"a 1\n\n\nPort 80\n", L"80", L"8080", L"a 1\nPort 8080\r\n"},
      {"blank CR LF lines survive", L"a 1\r\n\r\nPort 80\r\n", L"80", L"8080", L"a 1\r\n\r\nPort 8080\r\n"},
      {"comments out matching lines", L"Port80 x\r\n  port 80\r\nPorts\r\n", L"80", L"",
       L"#Port80 x\r\n#  port 80\r\nPorts\r\n"},
      {"an already commented line stays", L"# Port 80\r\n", L"80", L"", L""},
      {"nothing to comment out", L"Ports\n\nx\n", L"80", L"", L""},
  };
  for (const ConfCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::wstring text = c.text;
    const bool changed = edit(text, L"Port", c.matchSuffix, c.value);
    // An empty expectation means no change, so a case cannot expect an edit that leaves an empty
    // text.
    EXPECT_EQ(changed, !c.expected.empty());
    EXPECT_EQ(text, c.expected.empty() ? c.text : c.expected);
  }
}

// With a value, "Port 8080" still matches Port and 8, but replacing it by itself counts as no
// change. Without one, the leading # stops the lines from matching again.
TEST(ConfEdit, SecondRunChangesNothing) {
  for (const std::wstring value : {L"8080", L""}) {
    std::wstring text = L"Port 80\nListen 1\n\nport 81\n";
    EXPECT_TRUE(edit(text, L"Port", L"8", value));
    const std::wstring fixed = text;
    EXPECT_FALSE(edit(text, L"Port", L"8", value));
    EXPECT_EQ(text, fixed);
  }
}

}  // namespace
