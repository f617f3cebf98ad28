#include "runtime/SehTranslator.h"

#include "runtime/CrashDump.h"
#include "runtime/vexception.h"

void translateStructuredException(unsigned int code, _EXCEPTION_POINTERS* pointers) {
  // A fault while translating must reach the normal handlers, not come back here.
  SehTranslatorScope none(nullptr);
  try {
    writeCrashDump(pointers);
  } catch (...) {
  }
  throw cwrpexception(code);
}
