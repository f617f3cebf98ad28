#pragma once
// Copies a child's output into the installer log line by line.
#include <windows.h>

#include <string>

#include "pipe/Pipe.h"

class vmsi;

// The most bytes of a line logged as one message: a longer line is logged in pieces of this
// size, so that output without line breaks costs no more memory than any other.
constexpr size_t childOutputLinePiece = 1 << 20;

// Logs "Output:", then every non-empty line of what `pipe` delivers (a carriage return or a
// line feed ends a line; see childOutputLinePiece for longer lines), each converted from
// the ANSI code page, until the pipe is finished
// or, with `child`, the child has ended and what the pipe held then has been read. Returns
// the first 16 MiB of the output as it came (8-bit, line breaks included), the most that a
// failure message carries: a successful command of any output needs no more memory.
std::string logChildOutput(Con::Pipe& pipe, HANDLE child, vmsi& session);
