#pragma once
// Copies a child's output into the installer log line by line.
#include <string>

#include "pipe/Pipe.h"

class vmsi;

// Logs "Output:", then every non-empty line of what `pipe` delivers until it ends (a
// carriage return or a line feed ends a line), each converted from the ANSI code page.
// Returns the whole output converted the same way, line breaks included.
std::wstring logChildOutput(Con::Pipe& pipe, vmsi& session);
