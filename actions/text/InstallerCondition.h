#pragma once
// The installer's condition syntax, read as the installer reads it: logical operators NOT,
// AND, OR, XOR, EQV, IMP (in falling precedence, any case), comparisons (= <> < > <= >=, the
// substring forms >< << >>, each with an optional ~ for case-insensitive), parentheses,
// "text" without escapes, whole numbers, properties, %environment variables, and the
// $component, ?component, &feature and !feature states.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

struct ConditionSyntaxError {
  std::size_t position = 0;  // 1-based character; one past the end when the text ends too early
  std::wstring problem;      // empty: the condition reads
};

// The first place where `condition` leaves the syntax. A condition of spaces only reads
// (the installer calls it "no condition"); callers judge that themselves.
ConditionSyntaxError conditionSyntaxError(const std::wstring& condition);

enum class ConditionTruth { isFalse, isTrue, unknown };

// What `condition` gives when the properties of `known` have those values and every other
// name (properties, variables, states) may hold anything: unknown unless the known values
// decide it. A condition that does not read gives unknown.
ConditionTruth conditionTruth(const std::wstring& condition,
                              const std::vector<std::pair<std::wstring, std::wstring>>& known);
