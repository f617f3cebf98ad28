#pragma once
// The "FixConfFile" edit on the whole text of a directive-style configuration file
// ("directive value" lines, "#" comments); no Windows header.
#include <functional>
#include <string>
#include <string_view>

// Receives a new text in order, in pieces.
using TextSink = std::function<void(std::wstring_view piece)>;

// Lines are the non-empty pieces between line feeds. They are compared with every
// whitespace character removed, as a prefix test that ignores ASCII case.
// With a value: lines starting with name + value count as the setting; other lines starting
// with name + matchSuffix become "name value\r"; without any of them "\r" and that line are
// appended. With an empty value: lines starting with name + matchSuffix are commented out
// unless they already start with "#" + name + matchSuffix.
// Only on a change is the new text, every line followed by a line feed, given to `sink`;
// returns whether it was.
bool editConfText(const std::wstring& text, const std::wstring& name, const std::wstring& matchSuffix,
                  const std::wstring& value, const TextSink& sink);
