// MSVC translates structured exceptions natively through _set_se_translator (needs /EHa).
#include <eh.h>
#include <windows.h>

#include <new>

#include "runtime/SehTranslator.h"

SehTranslatorScope::SehTranslatorScope(StructuredExceptionTranslator translator) {
  new (state_) _se_translator_function(_set_se_translator(translator));
}

SehTranslatorScope::~SehTranslatorScope() {
  _set_se_translator(*reinterpret_cast<_se_translator_function*>(state_));
}
