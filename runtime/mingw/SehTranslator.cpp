// GCC has no _set_se_translator. A vectored handler, active only while a translator
// scope is open on the thread, makes a fault inside this image look like a call of
// tevra_seh_trampoline from the faulting instruction; the trampoline calls the
// translator, whose C++ throw then unwinds the faulting frames normally (the build
// uses -fnon-call-exceptions so that those frames have landing pads at the fault).
#include <windows.h>

#include <cstdlib>
#include <new>

#include "runtime/SehTranslator.h"

extern "C" void tevra_seh_trampoline();

namespace {

struct TranslatorFrame {
  StructuredExceptionTranslator translator;
  TranslatorFrame* previous;
  EXCEPTION_RECORD record;
  CONTEXT context;
};
static_assert(sizeof(TranslatorFrame) <= 1024, "SehTranslatorScope state is too small");

// Only processor faults; stack overflow, heap corruption, fail-fast, breakpoints and
// raised software exceptions go to the normal handlers untouched.
bool translatable(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION: case EXCEPTION_IN_PAGE_ERROR: case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
    case EXCEPTION_DATATYPE_MISALIGNMENT: case EXCEPTION_FLT_DENORMAL_OPERAND: case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INEXACT_RESULT: case EXCEPTION_FLT_INVALID_OPERATION: case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_STACK_CHECK: case EXCEPTION_FLT_UNDERFLOW: case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_INT_DIVIDE_BY_ZERO: case EXCEPTION_INT_OVERFLOW: case EXCEPTION_PRIV_INSTRUCTION:
      return true;
    default:
      return false;
  }
}

class Translation {
 public:
  Translation() : slot_(TlsAlloc()) {
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&tevra_seh_trampoline), &self);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(self);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(reinterpret_cast<const BYTE*>(self) + dos->e_lfanew);
    imageBegin_ = reinterpret_cast<DWORD_PTR>(self);
    imageEnd_ = imageBegin_ + nt->OptionalHeader.SizeOfImage;
    handler_ = AddVectoredExceptionHandler(1, &Translation::onException);
  }
  // The host process lives on after the module unloads: it must not call into freed code.
  ~Translation() {
    if (handler_) RemoveVectoredExceptionHandler(handler_);
    TlsFree(slot_);
  }

  TranslatorFrame* current() const { return static_cast<TranslatorFrame*>(TlsGetValue(slot_)); }
  void setCurrent(TranslatorFrame* frame) const { TlsSetValue(slot_, frame); }

 private:
  static LONG CALLBACK onException(EXCEPTION_POINTERS* pointers);

  DWORD slot_;
  DWORD_PTR imageBegin_ = 0, imageEnd_ = 0;
  PVOID handler_ = nullptr;
};

Translation translation;

LONG CALLBACK Translation::onException(EXCEPTION_POINTERS* pointers) {
  TranslatorFrame* frame = translation.current();
  CONTEXT* context = pointers->ContextRecord;
  if (!frame || !frame->translator || !translatable(pointers->ExceptionRecord->ExceptionCode) ||
      context->Eip < translation.imageBegin_ || context->Eip >= translation.imageEnd_)
    return EXCEPTION_CONTINUE_SEARCH;
  frame->record = *pointers->ExceptionRecord;
  frame->context = *context;
  context->Esp -= sizeof(DWORD);
  *reinterpret_cast<DWORD*>(context->Esp) = context->Eip;
  context->Eip = reinterpret_cast<DWORD>(&tevra_seh_trampoline);
  return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

// Called by the trampoline, on the faulting thread, in place of the faulting instruction.
extern "C" void tevra_seh_dispatch() {
  TranslatorFrame* frame = translation.current();
  EXCEPTION_RECORD record = frame->record;
  CONTEXT context = frame->context;
  EXCEPTION_POINTERS pointers{&record, &context};
  frame->translator(record.ExceptionCode, &pointers);
  std::abort();
}

SehTranslatorScope::SehTranslatorScope(StructuredExceptionTranslator translator) {
  auto* frame = new (state_) TranslatorFrame;
  frame->translator = translator;
  frame->previous = translation.current();
  translation.setCurrent(frame);
}

SehTranslatorScope::~SehTranslatorScope() {
  translation.setCurrent(reinterpret_cast<TranslatorFrame*>(state_)->previous);
}
