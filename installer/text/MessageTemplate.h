#pragma once
#include <string>

// The installer formats field 0 of a message record as a template: brackets and braces
// would expand properties (a password among them) or vanish. Each is written in the
// formatter's escape form "[\x]" so that the line is logged as it stands.
std::wstring verbatimTemplate(const std::wstring& text);
