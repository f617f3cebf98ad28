#include "actions/text/TemplateEdit.h"

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;
using Pieces = std::vector<std::wstring>;

TEST(TemplateParameters, NamesTheFilesAndReadsSubstitutions) {
  const TemplateParameters p = parseTemplateParameters(
      {L"C:\\t\\my.ini.tpl>C:\\app\\my.ini", L"{ROOT}=C:\\app", L"Escape({ROOT_E})=C:\\app",
       L"UNIX({ROOT_U})=C:\\app"});
  EXPECT_EQ(p.templatePath, L"C:\\t\\my.ini.tpl");
  EXPECT_EQ(p.targetPath, L"C:\\app\\my.ini");
  EXPECT_EQ(p.substitutions,
            (TemplateSubstitutions{{L"{ROOT}", L"C:\\app"}, {L"{ROOT_E}", L"C:\\\\app"}, {L"{ROOT_U}", L"C:/app"}}));
}

// Empty names between '>' are skipped and a third name is ignored. When only one name would
// remain, the whole piece, '>' included, serves as both paths.
TEST(TemplateParameters, FilePiece) {
  const struct {
    std::wstring piece, templatePath, targetPath;
  } cases[] = {
      {L"a.tpl", L"a.tpl", L"a.tpl"},
      {L"a>b>c", L"a", L"b"},
      {L"a>>b", L"a", L"b"},
      {L">a", L">a", L">a"},
      {L"a>", L"a>", L"a>"},
  };
  for (const auto& c : cases) {
    const TemplateParameters p = parseTemplateParameters({c.piece});
    EXPECT_EQ(p.templatePath, c.templatePath) << c.piece;
    EXPECT_EQ(p.targetPath, c.targetPath) << c.piece;
  }
}

TEST(TemplateParameters, SubstitutionPieces) {
  // One filter is taken off, the outermost: UNIX(Escape(P)) leaves the key Escape(P) and turns the
  // backslash into a slash. Keys meet after that, so P=1 and Escape(P)=2 set the same entry and
  // the later value stays.
  const struct {
    const char* name;
    Pieces pieces;
    TemplateSubstitutions expected;
  } cases[] = {
      {"without '=' the piece is both", {L"X"}, {{L"X", L"X"}}},
      {"cut at the first '='", {L"a=b=c"}, {{L"a", L"b=c"}}},
      {"an empty value", {L"a="}, {{L"a", L""}}},
      {"backslashes doubled", {L"Escape(P)=C:\\a\\b"}, {{L"P", L"C:\\\\a\\\\b"}}},
      {"backslashes made slashes", {L"UNIX(P)=C:\\a\\b"}, {{L"P", L"C:/a/b"}}},
      {"one filter only", {L"UNIX(Escape(P))=\\"}, {{L"Escape(P)", L"/"}}},
      {"an unclosed filter is a plain name", {L"Escape(P=\\"}, {{L"Escape(P", L"\\"}}},
      {"filters are case-sensitive", {L"escape(P)=\\"}, {{L"escape(P)", L"\\"}}},
      {"a later piece wins", {L"P=1", L"Escape(P)=2"}, {{L"P", L"2"}}},
      {"empty placeholders are dropped", {L"=x", L"Escape()=x", L"UNIX()=x", L"P=1"}, {{L"P", L"1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first piece names the files, so a dummy one puts the case's own pieces where
    // substitutions are read.
    Pieces pieces{L"t"};
    pieces.insert(pieces.end(), c.pieces.begin(), c.pieces.end());
    EXPECT_EQ(parseTemplateParameters(pieces).substitutions, c.expected);
  }
}

struct ApplyCase {
  const char* name;
  std::string in;
  TemplateSubstitutions substitutions;
  std::string out;
};

std::string applied(const TemplateSubstitutions& substitutions, std::string_view in,
                    const TemplateEncoder& encode = latin1Bytes) {
  std::string out;
  TemplateSubstitution(substitutions, encode).apply(in, [&out](std::string_view bytes) { out += bytes; });
  return out;
}

// A code page of one byte a character in which U+0416 is 0xC6 and U+00E9 has no byte.
bool cyrillicBytes(const std::wstring& text, std::string& bytes) {
  bytes.clear();
  for (wchar_t c : text) {
    if (c == L'\u0416') bytes += '\xc6';
    else if (c < 0x80) bytes += char(c);
    else return false;
  }
  return true;
}

void expectApplied(const ApplyCase& c) {
  SCOPED_TRACE(c.name);
  EXPECT_EQ(applied(c.substitutions, c.in), c.out);
}

TEST(TemplateSubstitution, ReplacesInMapOrder) {
  const ApplyCase cases[] = {
      {"a later placeholder sees an earlier value", "A\n", {{L"A", L"B"}, {L"B", L"C"}}, "C\r\n"},
      {"and its own occurrences", "B\n", {{L"A", L"B"}, {L"B", L"C"}}, "C\r\n"},
      {"an earlier placeholder does not see a later value", "B\n", {{L"A", L"X"}, {L"B", L"A"}}, "A\r\n"},
      {"a value holding its placeholder", "X X\n", {{L"X", L"XX"}}, "XX XX\r\n"},
      {"a removed placeholder joins its neighbours", "x[E]y\n", {{L"[E]", L""}, {L"xy", L"Z"}}, "Z\r\n"},
      {"a value completing a later placeholder", "AB\n", {{L"A", L"C"}, {L"CB", L"D"}}, "D\r\n"},
      {"a value splitting a later placeholder", "{AB}\n", {{L"A", L"-"}, {L"{AB}", L"no"}}, "{-B}\r\n"},
      {"bytes are characters", "\xe9{P}\xff\n", {{L"{P}", L"\u00e0"}}, "\xe9\xe0\xff\r\n"},
      {"every line", "{P}\n-{P}-\n", {{L"{P}", L"v"}}, "v\r\n-v-\r\n"},
      {"no placeholder in the line", "plain\n", {{L"{P}", L"v"}}, "plain\r\n"},
      {"a value without bytes whose occurrence an earlier pass took apart", "xAAx\n",
       {{L"A", L"\u00e9>"}, {L"AA", L"\u0416"}}, "x\xe9>\xe9>x\r\n"},
  };
  for (const ApplyCase& c : cases) expectApplied(c);
}

TEST(TemplateSubstitution, FollowsTextMode) {
  const TemplateSubstitutions p{{L"{P}", L"v"}};
  const ApplyCase cases[] = {
      {"CR LF and LF are written as CR LF", "a\r\nb\nc", {}, "a\r\nb\r\nc"},
      {"a lone CR stays", "a\rb\r", {}, "a\rb\r"},
      {"a CR before CR LF stays", "a\r\r\n{P}", p, "a\r\r\nv"},
      {"Ctrl-Z ends the template", "{P}\nb\x1a{P}\n", p, "v\r\nb"},
      {"Ctrl-Z after a CR", "a\r\x1a\n", {}, "a\r"},
      {"an empty template", "", p, ""},
  };
  for (const ApplyCase& c : cases) expectApplied(c);
}

TEST(TemplateSubstitution, WritesValuesAndMatchesPlaceholdersInTheEncodersBytes) {
  const struct {
    const char* name;
    std::string in;
    TemplateSubstitutions substitutions;
    std::string out;
  } cases[] = {
      {"a value", "p={P}\n", {{L"{P}", L"C:\\\u0416"}}, "p=C:\\\xc6\r\n"},
      {"a placeholder", "\xc6\n", {{L"\u0416", L"z"}}, "z\r\n"},
      {"a placeholder in inserted text", "A\n", {{L"A", L"\u0416"}, {L"\u0416", L"z"}}, "z\r\n"},
      {"a placeholder without bytes cannot occur", "\xe9\n", {{L"\u00e9", L"z"}}, "\xe9\r\n"},
      {"a value without bytes whose placeholder is absent", "x\n", {{L"{P}", L"\u00e9"}}, "x\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(applied(c.substitutions, c.in, cyrillicBytes), c.out) << c.name;
}

TEST(TemplateSubstitution, RefusesANulReadAndAValueWithoutBytes) {
  using Kind = TemplateTextError::Kind;
  const struct {
    const char* name;
    std::string in;
    TemplateSubstitutions substitutions;
    Kind kind;
    size_t line;
    std::wstring placeholder;
  } cases[] = {
      {"a NUL in a line", "a\nb{P}\0c{P}\nd\n"s, {{L"{P}", L"v"}}, Kind::nulRead, 2, L""},
      {"a NUL without placeholders", "a\0b\n"s, {}, Kind::nulRead, 1, L""},
      {"a UTF-16 template", "\xff\xfe{\0P\0}\0\r\0\n\0"s, {{L"{P}", L"v"}}, Kind::nulRead, 1, L""},
      {"a value beyond Latin-1", "a\n\nx{P}y\n", {{L"{P}", L"C:\\\u041f\u0440\u043e\u0433\\x"}},
       Kind::unwritableValue, 3, L"{P}"},
      {"found in passes", "AB\n", {{L"A", L"\u0416"}, {L"AB", L"x"}, {L"B", L"C"}}, Kind::unwritableValue, 1, L"A"},
      {"a value of the line read after a long one", std::string(5000, 'a') + "{P}\n", {{L"{P}", L"\u0416"}},
       Kind::unwritableValue, 1, L"{P}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      applied(c.substitutions, c.in);
      ADD_FAILURE() << "applied";
    } catch (const TemplateTextError& e) {
      EXPECT_EQ(e.kind(), c.kind);
      EXPECT_EQ(e.line(), c.line);
      EXPECT_EQ(e.placeholder(), c.placeholder);
    }
  }
}

TEST(TemplateSubstitution, ReplacesPlaceholdersHoldingLineFeedsInEveryLine) {
  // Each line is matched on its own with its line feed, so "\n\n" finds nothing in "x\n\ny\n" and
  // the result is "x++y+". CR LF counts as one line feed here, so replacing it leaves no CR.
  const ApplyCase cases[] = {
      {"a line feed alone, lines without other placeholders", "a\nb\n", {{L"\n", L";"}}, "a;b;"},
      {"a line feed alone beside another placeholder", "a\n{P}\nb\n", {{L"\n", L";"}, {L"{P}", L"v"}}, "a;v;b;"},
      {"a line feed first, then more", "x\n\ny\n", {{L"\n\n", L"-"}, {L"\n", L"+"}}, "x++y+"},
      {"a line feed ending a placeholder", "ab\nb\n", {{L"b\n", L"!"}}, "a!!"},
      {"read from CR LF", "a\r\nb\r\n", {{L"\n", L";"}}, "a;b;"},
  };
  for (const ApplyCase& c : cases) expectApplied(c);
}

TEST(TemplateSubstitution, ReadsAtMost4095Characters) {
  const TemplateSubstitutions p{{L"{P}", L"v"}};
  // 4092 + 3 = 4095: the placeholder just fits into the first read, and its line end falls into
  // the next.
  const std::string fits(4092, 'a');
  EXPECT_EQ(applied(p, fits + "{P}\r\n"), fits + "v\r\n");
  // The placeholder straddles the end of the first read.
  const std::string straddles(4093, 'a');
  EXPECT_EQ(applied(p, straddles + "{P}\r\n"), straddles + "{P}\r\n");
  // Without a line end at all, the file is cut every 4095 characters.
  const std::string x(4095 * 2 + 1, 'x');
  // The 8191 characters are read as 4095, 4095 and 1. Each full read gives 2047 pairs and a spare
  // x, which does not pair with the start of the next read, so "xx" remains at the end.
  EXPECT_EQ(applied({{L"xx", L"y"}}, x), std::string(2047, 'y') + "x" + std::string(2047, 'y') + "xx");
}

TEST(TemplateSubstitution, LargeOutputArrivesWholeAndInOrder) {
  std::string in, out;
  for (int i = 0; i < 200000; ++i) {
    in += (i % 2 ? "{P}\n" : "line ") + std::to_string(i) + "\r\n";
    out += (i % 2 ? "value\r\n" : "line ") + std::to_string(i) + "\r\n";
  }
  EXPECT_EQ(applied({{L"{P}", L"value"}}, in), out);
}

}  // namespace
