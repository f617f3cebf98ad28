#pragma once
// The failures that the code under test raises: the exception itself, for checks of its
// parts, or the text of a standard one as the callers' boundaries take it.
#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <string>
#include <type_traits>

#include "runtime/vexception.h"

// The exception of type E that `body` throws; a failure of the test when it throws none.
template <class E = vexception, class Body>
E caught(Body&& body) {
  try {
    body();
  } catch (const E& e) {
    return e;
  }
  ADD_FAILURE() << "nothing was thrown";
  if constexpr (std::is_base_of_v<vosexception, E>)
    return E(0, L"", ThrowLocation{});
  else
    return E(L"");
}

// The text of the standard exception `body` throws; "(no failure)" when it throws none.
inline std::string failureText(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no failure)";
}

inline bool endsWith(const std::wstring& text, const std::wstring& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Wide text cut to its low bytes, for ASCII text and the messages of checks.
inline std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }
