#pragma once
// The stage list as its line in the logs shows it (no Windows header).
#include <string>

// `list` (the list's XML text) with the parameters of every "Cmd", "CmdSystem" and
// "ExecPHPScript" action in their display form: each piece of a command row as the command
// line it is, the pieces of a script row as the script's arguments. In the parameters of the
// other types, a value joined to a name that names a password and the piece after a piece that
// names one (an INI key and its value) are hidden. Other text is left as it is.
std::wstring withCommandParametersShown(const std::wstring& list);

// The list's line: the command parameters shown so, then every password marker pair masked.
std::wstring maskedStageList(const std::wstring& list);
