#pragma once
#include <string>

// Every value that follows `opening` replaced by one "*", up to (not including) the next
// `closing` found from the value's second character on; without one, the rest is dropped.
std::wstring maskDelimited(const std::wstring& text, const std::wstring& opening, const std::wstring& closing);

// `text` with the password values of every known marker pair hidden.
std::wstring maskPasswords(const std::wstring& text);

struct PasswordMarker {
  const wchar_t* opening;
  const wchar_t* closing;
};

// The first marker of `maskPasswords` whose value, in `text` as the markers before it left it,
// has no closing marker after it: `maskPasswords` drops everything after that value. Null if none.
const PasswordMarker* findUnclosedPasswordMarker(const std::wstring& text);
