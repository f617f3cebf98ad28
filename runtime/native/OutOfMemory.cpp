// Native builds of the pure text logic have no system message table: the out-of-memory
// failure carries the text the Windows build takes from the system for code 14.
#include "runtime/text/ExceptionTrace.h"

void throwOutOfMemory() {
  throw vexception(L"Not enough storage is available to complete this operation. (Error code 14)");
}
