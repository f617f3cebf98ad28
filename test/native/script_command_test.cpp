// The text rules of command resolution: PHP scripts and interpreter lines told from their
// first lines, kinds by extension, the command lines of each kind, environment blocks and
// the PATH in one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process/text/ScriptCommand.h"

namespace {

using namespace scripttext;

// The two conversions the text rules take from their caller, in simple forms: capitals for a to z
// only, and one character for each byte. This keeps the results independent of the system's locale
// and code page.
const TextRules kRules = {
    [](wchar_t c) -> wchar_t { return c >= L'a' && c <= L'z' ? wchar_t(c - L'a' + L'A') : c; },
    [](const std::string& bytes) {
      std::wstring wide;
      // The loop variable is unsigned because a signed byte above 0x7F would widen to a wrong
      // character.
      for (unsigned char c : bytes) wide += wchar_t(c);
      return wide;
    },
};

// The lines one after another, then the end of the file (empty lines) for ever.
NextLine linesOf(std::vector<std::string> lines) {
  // The lambda owns its copy of the lines and its position, hence mutable. The end looks the same
  // as an empty line, so code that reads from it cannot tell the two apart.
  return [lines, at = size_t(0)]() mutable { return at < lines.size() ? lines[at++] : std::string(); };
}

// Lines holding only blanks, tabs or a carriage return are skipped, and so is an interpreter line;
// the next line decides. "<?" is enough with any extension, while "<%" and "<script" are accepted
// here only with a PHP extension. The extension alone is not enough, as "echo 1" in a PHP file
// shows.
TEST(ScriptCommand, PhpScriptsByTheirFirstRealLine) {
  struct Case {
    std::vector<std::string> lines;
    std::wstring extension;
    bool php;
  } cases[] = {
      {{"<?php", "echo 1;"}, L"TXT", true},
      {{"<?"}, L"", true},
      {{"#!/usr/bin/php", "<?php"}, L"", true},
      {{"\r", "  \t", "   <?php\r"}, L"", true},
      {{"<%= x %>"}, L"ASP", false},
      {{"<%= x %>"}, L"PHP", true},
      {{"<Script language=\"php\">"}, L"PHP3", true},
      {{"<script>"}, L"HTML", false},
      {{"echo 1"}, L"PHP", false},
      // An empty line (the end, or a blank line of a file with bare line feeds) ends the test.
      {{"", "<?php"}, L"", false},
      {{}, L"PHP", false},
      // "#!" alone is no interpreter line: it decides.
      {{"#!", "<?php"}, L"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(isPhpScript(linesOf(c.lines), c.extension, kRules), c.php) << (c.lines.empty() ? "" : c.lines[0]);
}

// The text is what follows the last separator of the interpreter's path, in capitals and with its
// arguments: "#!/usr/bin/perl -w" gives "PERL -W". A trailing carriage return stays in it. The
// kind is found by searching inside that text, so "ENV PHP" still names Php.
TEST(ScriptCommand, InterpreterLinesAndTheKindTheyName) {
  struct Case {
    std::vector<std::string> lines;
    std::optional<std::wstring> text;
    ScriptKind kind;
  } cases[] = {
      {{"#!/usr/bin/perl -w"}, L"PERL -W", ScriptKind::Perl},
      {{"#!/bin/bash"}, L"BASH", ScriptKind::Unknown},
      {{"#!/bin/bash\r"}, L"BASH\r", ScriptKind::Unknown},
      {{" \r", "  #!python3"}, L"PYTHON3", ScriptKind::Python},
      {{"#!C:\\Perl\\bin\\perl.exe"}, L"PERL.EXE", ScriptKind::Perl},
      {{"#!/usr/bin/env php"}, L"ENV PHP", ScriptKind::Php},
      {{"#!"}, std::nullopt, ScriptKind::Unknown},
      {{"<?php"}, std::nullopt, ScriptKind::Unknown},
      {{"", "#!/bin/perl"}, std::nullopt, ScriptKind::Unknown},
  };
  for (const Case& c : cases) {
    const std::optional<std::wstring> text = interpreterText(linesOf(c.lines), kRules);
    EXPECT_EQ(text, c.text) << c.lines[0];
    // Without an interpreter line there is no text to classify, so the kind in such a case is not
    // checked.
    if (text) EXPECT_EQ(kindOfInterpreter(*text), c.kind) << c.lines[0];
  }
  // "PHPERL" contains both PHP and PERL, sharing a P. Perl wins although PHP starts earlier, so
  // the order of the tests decides, not the place in the text.
  EXPECT_EQ(kindOfInterpreter(L"PHPERL"), ScriptKind::Perl);
  EXPECT_EQ(kindOfInterpreter(L"PYTHONPHP"), ScriptKind::Python);
}

// The extension follows the last dot of the last component, in capitals: "a.b.py" gives PY, and
// the dot in "C:\dir.d\job" does not count. PHPS stays Unknown although PHP3 is Php, so starting
// with PHP is not enough.
TEST(ScriptCommand, KindsByExtension) {
  struct Case {
    std::wstring file;
    std::wstring extension;
    ScriptKind kind;
  } cases[] = {
      {L"C:\\t\\x.cmd", L"CMD", ScriptKind::Batch},     {L"run.Bat", L"BAT", ScriptKind::Batch},
      {L"report.vbs", L"VBS", ScriptKind::ScriptHost},  {L"page.asp", L"ASP", ScriptKind::ScriptHost},
      {L"a.vb", L"VB", ScriptKind::ScriptHost},         {L"a.vbe", L"VBE", ScriptKind::ScriptHost},
      {L"a.js", L"JS", ScriptKind::ScriptHost},         {L"a.jse", L"JSE", ScriptKind::ScriptHost},
      {L"lib/x.pm", L"PM", ScriptKind::Perl},           {L"x.pl", L"PL", ScriptKind::Perl},
      {L"a.b.py", L"PY", ScriptKind::Python},           {L"a.pyc", L"PYC", ScriptKind::Python},
      {L"job.php", L"PHP", ScriptKind::Php},            {L"old.PHP3", L"PHP3", ScriptKind::Php},
      {L"x.exe", L"EXE", ScriptKind::Unknown},          {L"run.", L"", ScriptKind::Unknown},
      {L"C:\\dir.d\\job", L"", ScriptKind::Unknown},    {L"job", L"", ScriptKind::Unknown},
      {L"x.phps", L"PHPS", ScriptKind::Unknown},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(extensionOf(c.file, kRules), c.extension) << c.file.size();
    EXPECT_EQ(kindOfExtension(c.extension), c.kind) << c.file.size();
  }
}

TEST(ScriptCommand, CommandLinesOfEachForm) {
  // The panel engine's form and the blank the caller puts before each argument: two blanks.
  EXPECT_EQ(interpreterCommand(L"C:\\Panel\\admin\\engine\\php.exe", L" -q ", L"C:\\s\\job.php", L" -a"),
            L"\"C:\\Panel\\admin\\engine\\php.exe\" -q \"C:\\s\\job.php\"  -a");
  // The options text brings its own blanks on both sides, and one more blank always goes before
  // the arguments, so empty arguments leave a blank at the end.
  EXPECT_EQ(interpreterCommand(L"C:\\Windows\\system32\\cscript.exe", L" /nologo ", L"report.vbs", L"x"),
            L"\"C:\\Windows\\system32\\cscript.exe\" /nologo \"report.vbs\" x");
  EXPECT_EQ(interpreterCommand(L"C:\\Perl\\bin\\perl.exe", L" ", L"a.pl", L""), L"\"C:\\Perl\\bin\\perl.exe\" \"a.pl\" ");
  // A batch command loses each backslash that stands directly before a quotation mark, together
  // with that mark, and keeps other quotation marks. Of two backslashes and a quotation mark
  // before "x", the first backslash remains, giving "\x".
  struct Case {
    std::wstring file, arguments, command;
  } batches[] = {
      {L"C:\\t\\x.cmd", L"a\\\"b", L"\"C:\\t\\x.cmd\" ab"},
      {L"C:\\t\\x.cmd", L"\"a b\" c", L"\"C:\\t\\x.cmd\" \"a b\" c"},
      {L"C:\\t\\x.bat", L"\\\\\"x", L"\"C:\\t\\x.bat\" \\x"},
      {L"C:\\t\\x.bat", L"", L"\"C:\\t\\x.bat\" "},
  };
  for (const Case& c : batches) EXPECT_EQ(batchCommand(c.file, c.arguments), c.command) << c.arguments.size();
}

// Names are stored in capitals, so the second call replaces the value set under the other
// spelling. An empty set still gives the one closing zero.
TEST(ScriptCommand, EnvironmentBlocksInNameOrder) {
  EnvironmentVariables variables;
  EXPECT_EQ(environmentBlock(variables), std::wstring(1, L'\0'));
  setEnvironmentVariable(variables, L"Tevra_Internal_PHP_Exec", L"0", kRules);
  setEnvironmentVariable(variables, L"TEVRA_INTERNAL_PHP_EXEC", L"1", kRules);
  // The length covers 25 characters of text, the entry's terminator and the block's closing zero.
  EXPECT_EQ(environmentBlock(variables), std::wstring(L"TEVRA_INTERNAL_PHP_EXEC=1\0\0", 27));
  setEnvironmentVariable(variables, L"a", L"x=y", kRules);
  // Added last, "A" still comes first. Its value keeps its own '=', because only the first one
  // ends the name.
  EXPECT_EQ(environmentBlock(variables), std::wstring(L"A=x=y\0TEVRA_INTERNAL_PHP_EXEC=1\0\0", 33));
}

TEST(ScriptCommand, ThePathOfABlock) {
  using Directories = std::vector<std::wstring>;
  struct Case {
    std::wstring block;
    Directories directories;
  } cases[] = {
      {std::wstring(L"A=1\0Path= \tC:\\x;;C:\\y;\0\0", 24), {L"C:\\x", L"C:\\y"}},
      {std::wstring(L"PATH=C:\\z\0", 10), {L"C:\\z"}},
      // The entry named PATH counts, not one whose name only starts with it.
      {std::wstring(L"PATHEXT=.COM\0PATH=C:\\z\0\0", 24), {L"C:\\z"}},
      {std::wstring(L"PATH_OLD=C:\\old\0pAtH=C:\\new\0\0", 29), {L"C:\\new"}},
      {std::wstring(L"PATHEXT=.COM\0PATH_OLD=C:\\old\0\0", 30), {}},
      {std::wstring(L"PATH\0\0", 6), {}},
      {std::wstring(L"PAT=1\0\0", 7), {}},
      {std::wstring(L"A=1\0\0PATH=C:\\z\0", 15), {}},
      {L"", {}},
      {std::wstring(L"PATH=\0\0", 7), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(pathDirectories(c.block, kRules), c.directories) << c.block.size();
}

}  // namespace
