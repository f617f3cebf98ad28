/*
 * Checks how a list of pieces becomes a template path, a target path and a substitution map, and
 * how such a map is applied to a template's bytes. The parsing tests call parseTemplateParameters
 * directly; the others go through applied(), which joins what TemplateSubstitution hands to its
 * sink. Expected outputs are exact bytes, so line ends, early ends of input and the limit on one
 * read are pinned along with the replacements.
 */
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

std::string applied(const TemplateSubstitutions& substitutions, std::string_view in) {
  std::string out;
  TemplateSubstitution(substitutions).apply(in, [&out](std::string_view bytes) { out += bytes; });
  return out;
}

void expectApplied(const ApplyCase& c) {
  SCOPED_TRACE(c.name);
  EXPECT_EQ(applied(c.substitutions, c.in), c.out);
}

TEST(TemplateSubstitution, ReplacesInMapOrder) {
  // The map's key order decides, not the order written here. Each placeholder is replaced
  // throughout the line before the next one is tried: "AB" becomes "CB" through A, which then
  // matches CB and gives "D".
  const ApplyCase cases[] = {
      {"a later placeholder sees an earlier value", "A\n", {{L"A", L"B"}, {L"B", L"C"}}, "C\r\n"},
      {"and its own occurrences", "B\n", {{L"A", L"B"}, {L"B", L"C"}}, "C\r\n"},
      {"an earlier placeholder does not see a later value", "B\n", {{L"A", L"X"}, {L"B", L"A"}}, "A\r\n"},
      {"a value holding its placeholder", "X X\n", {{L"X", L"XX"}}, "XX XX\r\n"},
      {"a removed placeholder joins its neighbours", "x[E]y\n", {{L"[E]", L""}, {L"xy", L"Z"}}, "Z\r\n"},
      {"a value completing a later placeholder", "AB\n", {{L"A", L"C"}, {L"CB", L"D"}}, "D\r\n"},
      {"a value splitting a later placeholder", "{AB}\n", {{L"A", L"-"}, {L"{AB}", L"no"}}, "{-B}\r\n"},
      {"placeholders beyond Latin-1 match inserted text", "A\n", {{L"A", L"\u0416"}, {L"\u0416", L"z"}}, "z\r\n"},
      {"bytes are characters", "\xe9{P}\xff\n", {{L"{P}", L"\u00e0"}}, "\xe9\xe0\xff\r\n"},
      {"every line", "{P}\n-{P}-\n", {{L"{P}", L"v"}}, "v\r\n-v-\r\n"},
      {"no placeholder in the line", "plain\n", {{L"{P}", L"v"}}, "plain\r\n"},
  };
  for (const ApplyCase& c : cases) expectApplied(c);
}

TEST(TemplateSubstitution, FollowsTextMode) {
  const TemplateSubstitutions p{{L"{P}", L"v"}};
  // The s suffix keeps the NUL inside the literal; without it the input would end at "a{P}". The
  // rest of that line is lost with its line feed, so "av" runs straight into "c".
  const ApplyCase cases[] = {
      {"CR LF and LF are written as CR LF", "a\r\nb\nc", {}, "a\r\nb\r\nc"},
      {"a lone CR stays", "a\rb\r", {}, "a\rb\r"},
      {"a CR before CR LF stays", "a\r\r\n{P}", p, "a\r\r\nv"},
      {"Ctrl-Z ends the template", "{P}\nb\x1a{P}\n", p, "v\r\nb"},
      {"Ctrl-Z after a CR", "a\r\x1a\n", {}, "a\r"},
      {"a NUL ends the line read, its line end included", "a{P}\0b{P}\nc\n"s, p, "avc\r\n"},
      {"a character above 0xFF ends the line written", "a{P}b\nc\n", {{L"{P}", L"x\u0416y"}}, "axc\r\n"},
      {"an empty template", "", p, ""},
  };
  for (const ApplyCase& c : cases) expectApplied(c);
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
