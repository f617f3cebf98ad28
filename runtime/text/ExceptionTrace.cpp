// The message and trace of a vexception: no system call, so that the pure text logic can
// throw the module's exceptions in native builds too.
#include "runtime/text/ExceptionTrace.h"

vexception::vexception(std::wstring message) : message_(std::move(message)) {}

vexception::vexception(std::wstring message, ThrowLocation location) : message_(std::move(message)) {
  trace_.push_back(std::move(location));
}

vexception::~vexception() = default;

vexception& vexception::addLocation(ThrowLocation location) {
  trace_.push_back(std::move(location));
  return *this;
}
