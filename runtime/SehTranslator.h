#pragma once
// Structured exceptions (access violations and other processor faults) become C++
// exceptions while a translator is installed on the thread.
struct _EXCEPTION_POINTERS;

using StructuredExceptionTranslator = void (*)(unsigned int code, _EXCEPTION_POINTERS* pointers);

// What the translator does with a fault before it throws: the diagnostics layer installs its
// crash-dump writer when the module loads and takes it away when the module unloads. Null
// installs none; the previous writer is returned.
using CrashDumpWriter = void (*)(_EXCEPTION_POINTERS* pointers);
CrashDumpWriter setCrashDumpWriter(CrashDumpWriter writer) noexcept;

// The translator every boundary installs: hands the fault to the crash-dump writer, then throws
// cwrpexception(code).
[[noreturn]] void translateStructuredException(unsigned int code, _EXCEPTION_POINTERS* pointers);

// Installs a translator for the calling thread and restores the previous one on every way out.
// The compiler seam (runtime/mingw or runtime/msvc) implements it.
class SehTranslatorScope {
 public:
  explicit SehTranslatorScope(StructuredExceptionTranslator translator = translateStructuredException);
  ~SehTranslatorScope();
  SehTranslatorScope(const SehTranslatorScope&) = delete;
  SehTranslatorScope& operator=(const SehTranslatorScope&) = delete;

 private:
  alignas(16) unsigned char state_[1024];
};
