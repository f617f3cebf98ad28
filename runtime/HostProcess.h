#pragma once
#include <string>

// The full path of the host process's executable; empty when the system cannot tell.
std::wstring hostExecutablePath() noexcept;
// Its file name with the extension.
std::wstring hostExecutableName() noexcept;
