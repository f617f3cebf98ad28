#pragma once
// Pure text helpers shared by the whole module (no Windows header).
#include <cstdint>
#include <string>
#include <vector>

// Cuts `text` at every character of `delimiters`; with `emptyEvery` > 0 every run of
// that many delimiters between tokens adds one empty token. True when any token came out.
bool split(const std::wstring& text, const std::wstring& delimiters, unsigned emptyEvery,
           std::vector<std::wstring>& tokens);

// The parameter syntax of every action type: cut at "," with empty pieces dropped.
std::vector<std::wstring> splitParameters(const std::wstring& parameters);

std::wstring removeWhitespace(const std::wstring& text);

// Without a leading "\\?\": the form of a path shown in messages.
std::wstring displayPath(const std::wstring& path);

// Leading blanks, an optional sign, then digits; no digits give 0 (the C runtime's _wtoi).
int runtimeDecimal(const std::wstring& text);

// The same reading over the 32 bits of a DWORD: 0 to 4294967295, and -2147483648 to -1 as
// their two's complement. False for a value beyond both, which the C runtime would saturate.
bool dwordDecimal(const std::wstring& text, uint32_t& value);
