#pragma once
// The exception translation boundary: whatever leaves a library function is a
// vexception whose trace names the function, and structured exceptions are translated.
#include <string>
#include <type_traits>
#include <utility>

#include "runtime/SehTranslator.h"
#include "runtime/vexception.h"

// Inside a catch handler: the vexception a boundary at `location` makes of the exception
// in flight. A thread cancellation in flight is rethrown instead.
vexception currentAsVexception(ThrowLocation location);

namespace boundary_detail {
inline std::wstring contextText(const wchar_t* context) { return context; }
inline std::wstring contextText(const std::wstring& context) { return context; }
template <class F, class = std::enable_if_t<std::is_invocable_r_v<std::wstring, const F&>>>
std::wstring contextText(const F& context) { return context(); }
}  // namespace boundary_detail

// Runs `body` under the structured-exception translator; the context (a text or a callable
// that makes one, evaluated only on failure) goes into the boundary's trace entry.
template <class Context, class Body>
decltype(auto) boundary(const char* function, int line, const Context& context, Body&& body) {
  SehTranslatorScope translator;
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    throw currentAsVexception(ThrowLocation{boundary_detail::contextText(context), function, line});
  }
}

#define VBOUNDARY(function, context, body) boundary(function, __LINE__, context, body)

// The log-and-swallow boundary of thread routines, dump writers and destructors: the
// converted failure goes to the log. Only a thread cancellation passes through.
void logCurrentException(int level, ThrowLocation location);

template <class Context, class Body>
void logAndSwallow(int level, const char* function, int line, const Context& context, Body&& body) {
  SehTranslatorScope translator;
  try {
    std::forward<Body>(body)();
  } catch (...) {
    logCurrentException(level, ThrowLocation{boundary_detail::contextText(context), function, line});
  }
}

// Runs `body` inside a boundary at (function, line, context): empty text on success,
// else the full text of the failure, for callers that report failures instead of throwing.
template <class Context, class Body>
std::wstring failureText(const char* function, int line, const Context& context, Body&& body) {
  try {
    boundary(function, line, context, std::forward<Body>(body));
    return std::wstring();
  } catch (const vexception& failure) {
    return failure.fullText();
  }
}
