#pragma once
#include <string>

// `length` characters cycling through digits, upper- and lower-case letters, then shuffled;
// every draw comes from the system's cryptographic random source.
std::wstring generatePassword(size_t length);
