#pragma once
// The characters an action list's XML can hold in an attribute value (no Windows header).
#include <string>

// Where `value` first holds a character that the list cannot store as it is: NUL and the other
// control characters but tab, line feed and carriage return, a surrogate without its pair,
// U+FFFE and U+FFFF. npos when there is none.
size_t unstorableListCharacter(const std::wstring& value);

// Whether the installer's formatter makes a NUL of `text`: "[~]" does, and a session that
// formats in another process (a custom-action server) hands back only what comes before it.
bool formatsNul(const std::wstring& text);

// `value` with each such character written as "[U+XXXX]", for messages.
std::wstring shownListValue(const std::wstring& value);
