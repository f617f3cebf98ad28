#pragma once
// Pure text helpers shared by the whole module (no Windows header).
#include <string>
#include <vector>

// Cuts `text` at every character of `delimiters`; with `emptyEvery` > 0 every run of
// that many delimiters between tokens adds one empty token. True when any token came out.
bool split(const std::wstring& text, const std::wstring& delimiters, unsigned emptyEvery,
           std::vector<std::wstring>& tokens);

// The parameter syntax of every action type: cut at "," with empty pieces dropped.
std::vector<std::wstring> splitParameters(const std::wstring& parameters);

std::wstring removeWhitespace(const std::wstring& text);

// Leading blanks, an optional sign, then digits; no digits give 0 (the C runtime's _wtoi).
int runtimeDecimal(const std::wstring& text);
