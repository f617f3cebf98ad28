#pragma once
// The text rules of command resolution (no Windows header): which interpreter a file needs,
// judged by its first lines and its extension, the command line built for each kind, and
// the environment blocks of started processes with the PATH they hold.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace scripttext {

// What the platform supplies: the upper-case mapping of one UTF-16 unit (the system's
// Unicode mapping, which serves every case-insensitive comparison here) and the
// conversion of 8-bit text from the ANSI code page.
struct TextRules {
  wchar_t (*upcase)(wchar_t);
  std::wstring (*fromAnsi)(const std::string&);
};

std::wstring upcased(const std::wstring& text, const TextRules& rules);

enum class ScriptKind { Unknown, Batch, ScriptHost, Perl, Python, Php };

// The text after the last "." of the file's name, upper-cased; empty without one.
std::wstring extensionOf(const std::wstring& file, const TextRules& rules);
// BAT CMD, VB VBS VBE JS JSE ASP, PL PM, PY PYC, PHP PHP3 (exactly, upper case).
ScriptKind kindOfExtension(const std::wstring& extension);

// The next line of the file without its line feed (a carriage return before it stays):
// empty at the end of the file.
using NextLine = std::function<std::string()>;

// True when the first line that is neither blank nor an interpreter line ("#!" and more)
// starts with "<?", or with "<%" or "<SCRIPT" (any case) in a file of extension PHP or PHP3.
// An empty line ends the search.
bool isPhpScript(const NextLine& next, const std::wstring& extension, const TextRules& rules);
// The upper-cased text after the last "/" or "\" (or after "#!") of the first non-blank line
// when it is an interpreter line ("#!" and more after leading white space); none otherwise.
// An empty line ends the search.
std::optional<std::wstring> interpreterText(const NextLine& next, const TextRules& rules);
// PERL, else PYTHON, else PHP anywhere in the interpreter text; Unknown for anything else.
ScriptKind kindOfInterpreter(const std::wstring& text);

std::wstring quoted(const std::wstring& text);
// Q(file) + " " + arguments with every backslash that stands before a quotation mark
// deleted together with that quotation mark.
std::wstring batchCommand(const std::wstring& file, const std::wstring& arguments);
// Q(program) + `options` + Q(file) + " " + arguments, `options` with its blanks on both sides.
std::wstring interpreterCommand(const std::wstring& program, const std::wstring& options, const std::wstring& file,
                                const std::wstring& arguments);

// Names upper-cased, in the map's order.
using EnvironmentVariables = std::map<std::wstring, std::wstring>;
// Stores the value under the upper-cased name, replacing an earlier one.
void setEnvironmentVariable(EnvironmentVariables& variables, const std::wstring& name, const std::wstring& value,
                            const TextRules& rules);
// NAME=value entries each ended by a zero character, and one more zero character.
std::wstring environmentBlock(const EnvironmentVariables& variables);
// The directories of the first entry named PATH (any case; PATHEXT is another name): the
// value after its first "=", leading white space removed, cut at every ";", empty parts
// dropped. None for a block without one.
std::vector<std::wstring> pathDirectories(const std::wstring& block, const TextRules& rules);

}  // namespace scripttext
