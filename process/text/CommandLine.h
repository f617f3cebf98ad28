#pragma once
// Splitting, quoting and masking Windows command lines (no Windows header).
#include <string>
#include <vector>

// The arguments of `commandLine` by the rules of the platform's CommandLineToArgvW: the
// first one, the program, ends at the next quotation mark when it starts with one and at
// the next blank or tab otherwise; the others are separated by blanks and tabs outside
// quotation marks, 2n backslashes before a quotation mark give n backslashes and open or
// close quoting, 2n+1 give n backslashes and a literal quotation mark, and inside quoting two
// quotation marks in a row give one literal quotation mark and end the quoting.
// The text ends at its first NUL, as the platform's does. An empty text gives an empty list
// (the platform answers with the calling program's own path, which is no part of the text).
std::vector<std::wstring> splitCommandLine(const std::wstring& commandLine);

// `argument` as written after the program in a command line, so that splitCommandLine
// gives it back: unchanged when it is not empty and holds neither white space (by the C
// runtime's iswspace, see RuntimeSpace.h) nor one of "\"&<>()[]{}^=;!'+,`~|"; otherwise in
// quotation marks, with every quotation mark and the backslashes before one (or before the
// closing one) escaped. An argument cannot hold NUL.
std::wstring quoteArgument(const std::wstring& argument);

// The display form of `commandLine` for logs and messages: every argument through
// quoteArgument, those of the form name=value whose name holds "password" or "pwd"
// (case-sensitive) shown as name=*, with one "=*" for each non-empty "="-piece after the
// name. A name and a value given as separate arguments are left to the marker masking of
// the callers.
std::wstring maskCommandLine(const std::wstring& commandLine);
// Whether maskCommandLine hides what follows `name` and "=": `name` holds "password" or "pwd".
bool masksValueOf(const std::wstring& name);
// The same for arguments already split.
std::wstring maskCommandArguments(const std::vector<std::wstring>& arguments);
