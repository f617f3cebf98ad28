#include "runtime/SehTranslator.h"

#include "runtime/vexception.h"

void translateStructuredException(unsigned int code, _EXCEPTION_POINTERS* pointers) {
  // A fault while translating must reach the normal handlers, not come back here.
  SehTranslatorScope none(nullptr);
  // The crash dump for `pointers` is written at this point once crash handling exists.
  (void)pointers;
  throw cwrpexception(code);
}
