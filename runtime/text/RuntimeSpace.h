#pragma once
// White space as the C runtime's wide iswspace sees it (no Windows header).
//
// Command-line quoting must decide like the runtime the module runs on, but the native test
// and fuzzing builds run on another C library (glibc's "C" locale knows only ASCII white
// space). The Windows build asks its own runtime; the others use the runtime's table, and a
// unit test under Wine compares the two over every UTF-16 code unit.

// The runtime library's wide iswspace in the Windows build, msvcrtWideSpace elsewhere.
bool isRuntimeSpace(wchar_t c);

// msvcrt's answer, as a table: the ASCII blanks and controls 9 to 13, U+00A0, U+1680,
// U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
bool msvcrtWideSpace(wchar_t c);
