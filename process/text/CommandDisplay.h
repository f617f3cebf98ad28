#pragma once
// How a command line is shown in logs and messages (no Windows header).
#include <cstddef>
#include <string>
#include <vector>

// `text` with the value after each password marker of command lines hidden, the markers
// taken in this order: "-database-user-password " up to a blank, "-password=\"" up to a
// quotation mark, "-password=" up to a blank, "-passwd \"" up to a quotation mark and
// "-password " up to a quotation mark.
std::wstring maskCommandMarkers(const std::wstring& text);

// Whether `name` names a password: it holds "password", "passwd" or "pwd", in any case.
bool namesPassword(const std::wstring& name);

// Where a password value stands in a text read as words (separated by blanks and tabs
// outside quotation marks): the value joined to its name by "=" or ":" (name=value,
// -name:value, /name=value), or the whole word after a name spelled with "-", "--" or "/"
// ("-name value"), also across texts: `valueFollows` tells whether the text before ended
// with such a name, and comes back telling whether this one does. A word that is such a name
// itself is never taken for the value of the name before it (that value is empty); any other
// word is, even one that holds "password" or "pwd".
struct PasswordValue {
  std::size_t begin, end;  // the value's characters, its quotation marks included
};
std::vector<PasswordValue> findPasswordValues(const std::wstring& text, bool& valueFollows);
// The same in a text that is one argument or one piece: after a name, all of it is the value
// (unless it is one name itself), and a value joined to the name that begins it is all the rest
// of it, blanks and all ("--db-passwd=two words", "{DB_PWD}=two words").
std::vector<PasswordValue> findArgumentPasswordValues(const std::wstring& text, bool& valueFollows);

// The arguments with every password value replaced by "*": the values of their words (all
// after the name in an argument that starts with a name and a blank), the
// whole argument after one that ends with a name, and all after the first "=" of an argument
// where maskCommandLine hides that. A value that itself names a password hides all after it.
std::vector<std::wstring> hidePasswordValues(std::vector<std::wstring> arguments);

// The display form of a command line, the one every text that shows it uses: its arguments
// with the password values hidden, quoted and masked as maskCommandArguments does, then the
// markers of maskCommandMarkers on top (a marker whose value has no end hides the rest).
std::wstring cmdDisplayForm(const std::wstring& commandLine);
// The Parameters of a command row as texts show them: each piece that "," cuts off in the display
// form, and a piece hidden whole where it may hold a password of the piece before: after a
// piece that ends with a password's name, and while a password's quotation there is open.
std::wstring commandParametersDisplayForm(const std::wstring& parameters);
// The same for arguments already split.
std::wstring argumentsDisplayForm(const std::vector<std::wstring>& arguments);

// The display form of a PHP script's command line: argumentsDisplayForm, then the value after
// "-password " hidden up to an apostrophe (the scripts take their passwords so).
std::wstring scriptDisplayForm(const std::vector<std::wstring>& arguments);
