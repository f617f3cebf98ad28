#pragma once
#include <string>

class vmsi;

// The action-list document of one stage, built from the rows of `TevraCustomActions`.
std::wstring GenerateCAScript(vmsi& session, const std::wstring& stage);
