#pragma once
// The root of the module's exception tree: a wide message plus the trace of every place
// the failure passed (throw site first, each boundary after it). No Windows header, so
// that the pure text logic throws the module's exceptions in native builds too.
#include <cstdint>
#include <string>
#include <vector>

struct ThrowLocation {
  std::wstring context;
  std::string function;
  int32_t line = 0;
};

// A location with an empty context at the current source line.
#define VLOC(function) ThrowLocation{std::wstring(), function, __LINE__}

class vexception {
 public:
  explicit vexception(std::wstring message);
  vexception(std::wstring message, ThrowLocation location);
  vexception(const vexception&) = default;
  vexception& operator=(const vexception&) = default;
  virtual ~vexception();

  vexception& addLocation(ThrowLocation location);
  const std::wstring& message() const { return message_; }
  const std::vector<ThrowLocation>& trace() const { return trace_; }
  // Defined beside the OS exceptions (runtime/vexception.cpp): the function names are
  // widened through the ANSI code page.
  std::wstring fullText() const;

 private:
  std::wstring message_;
  std::vector<ThrowLocation> trace_;
};

// Raises the out-of-memory failure with the system's text for code 14.
[[noreturn]] void throwOutOfMemory();
