#include "actions/text/IniEdit.h"

#include <gtest/gtest.h>

namespace {

// Changes the text in place and passes the plan's result on. The key and value are fixed, so the
// cases vary only the text, the section and the direction.
IniEditResult edit(std::wstring& text, const std::wstring& section, bool enable) {
  const IniEdit planned = planIniEdit(text, section, L"extension", L"mod_a.dll", enable);
  // Only a changed result is carried out. The others must leave the text alone, and replace()
  // throws if the position lies past the end.
  if (planned.result == IniEditResult::changed) text.replace(planned.position, planned.erase, planned.insert);
  return planned.result;
}

// For results other than changed, the expected text equals the input.
struct IniCase {
  const char* name;
  std::wstring text;
  bool enable;
  std::wstring expected;
  IniEditResult result;
};

TEST(IniEdit, EditsByPlainTextSearch) {
  const IniCase cases[] = {
      {"adds the entry as the section's first line", L"[Main]\r\nx=1\r\n", true,
       L"[Main]\r\nextension=mod_a.dll\r\nx=1\r\n", IniEditResult::changed},
      {"uses the first header", L"[Main]\r\na\r\n[Main]\r\nb\r\n", true,
       L"[Main]\r\nextension=mod_a.dll\r\na\r\n[Main]\r\nb\r\n", IniEditResult::changed},
      {"enables a disabled entry anywhere", L"[Other]\r\n;extension=mod_a.dll\r\n[Main]\r\n", true,
       L"[Other]\r\nextension=mod_a.dll\r\n[Main]\r\n", IniEditResult::changed},
      {"a later disabled entry wins over an earlier active one",
       L"extension=mod_a.dll\r\nextension=mod_a.dll;extension=mod_a.dll\r\n", true,
       L"extension=mod_a.dll\r\nextension=mod_a.dllextension=mod_a.dll\r\n", IniEditResult::changed},
      {"a disabled entry at the very start", L";extension=mod_a.dll", true, L"extension=mod_a.dll",
       IniEditResult::changed},
      {"only the first disabled entry loses its ';'", L";;extension=mod_a.dll;extension=mod_a.dll", true,
       L";extension=mod_a.dll;extension=mod_a.dll", IniEditResult::changed},
      {"an active entry stays", L"[Main]\r\nextension=mod_a.dll\r\n", true, L"[Main]\r\nextension=mod_a.dll\r\n",
       IniEditResult::unchanged},
      {"disables the first active entry", L"a\r\nextension=mod_a.dll\r\nextension=mod_a.dll\r\n", false,
       L"a\r\n;extension=mod_a.dll\r\nextension=mod_a.dll\r\n", IniEditResult::changed},
      {"a disabled entry anywhere means disabled", L"extension=mod_a.dll\r\n;extension=mod_a.dll\r\n", false,
       L"extension=mod_a.dll\r\n;extension=mod_a.dll\r\n", IniEditResult::unchanged},
      {"nothing to disable", L"[Main]\r\n", false, L"[Main]\r\n", IniEditResult::unchanged},
      {"blanks make another entry", L"[Main]\r\nextension = mod_a.dll\r\n", true,
       L"[Main]\r\nextension=mod_a.dll\r\nextension = mod_a.dll\r\n", IniEditResult::changed},
      {"the key is case-sensitive", L"[Main]\r\nExtension=mod_a.dll\r\n", true,
       L"[Main]\r\nextension=mod_a.dll\r\nExtension=mod_a.dll\r\n", IniEditResult::changed},
      {"the section is case-sensitive", L"[main]\r\n", true, L"[main]\r\n", IniEditResult::sectionNotFound},
      {"a missing section", L"x=1\r\n", true, L"x=1\r\n", IniEditResult::sectionNotFound},
      {"a header that ends the text", L"[Main]\r\n", true, L"[Main]\r\nextension=mod_a.dll\r\n",
       IniEditResult::changed},
      {"a header at the end without line end", L"x=1\r\n[Main]", true, L"x=1\r\n[Main]\r\nextension=mod_a.dll\r\n",
       IniEditResult::changed},
      {"a header alone without line end", L"[Main]", true, L"[Main]\r\nextension=mod_a.dll\r\n",
       IniEditResult::changed},
      {"the last header of a bare line feed file", L"x=1\n[Main]", true, L"x=1\n[Main]\nextension=mod_a.dll\n",
       IniEditResult::changed},
      {"a header ended by a bare line feed", L"[Main]\nPort=80", true, L"[Main]\nextension=mod_a.dll\nPort=80",
       IniEditResult::changed},
      {"a header ended by a lone carriage return", L"[Main]\rx=1\r", true, L"[Main]\rextension=mod_a.dll\rx=1\r",
       IniEditResult::changed},
      {"a header with a comment after it", L"[Main] ; core\r\nx=1\r\n", true,
       L"[Main] ; core\r\nextension=mod_a.dll\r\nx=1\r\n", IniEditResult::changed},
      {"a header followed by an empty line", L"[Main]\r\n\r\nx=1\r\n", true,
       L"[Main]\r\nextension=mod_a.dll\r\n\r\nx=1\r\n", IniEditResult::changed},
  };
  for (const IniCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::wstring text = c.text;
    EXPECT_EQ(edit(text, L"Main", c.enable), c.result);
    EXPECT_EQ(text, c.expected);
  }
}

// The calls build on each other. The second disable finds the entry already behind a ';' and plans
// nothing, so no second ';' is added, and enabling then restores the starting text exactly.
TEST(IniEdit, DisableTwiceChangesNothingTheSecondTime) {
  std::wstring text = L"[Main]\r\nextension=mod_a.dll\r\n";
  EXPECT_EQ(edit(text, L"Main", false), IniEditResult::changed);
  EXPECT_EQ(text, L"[Main]\r\n;extension=mod_a.dll\r\n");
  EXPECT_EQ(edit(text, L"Main", false), IniEditResult::unchanged);
  EXPECT_EQ(edit(text, L"Main", true), IniEditResult::changed);
  EXPECT_EQ(text, L"[Main]\r\nextension=mod_a.dll\r\n");
}

}  // namespace
