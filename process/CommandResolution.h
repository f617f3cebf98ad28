#pragma once
// A program and its arguments made into a complete command line: the program is found the
// way the Windows command processor finds it (the path as given, the current directory, the
// system directory, the Windows directory, then the PATH of the child's environment block),
// and a script gets its interpreter (the panel's management service says where Perl, Python
// and PHP are installed, and where the panel's own PHP engine is). Failures raise the
// RunTime:: family or std::runtime_error; those of the management service pass as vexceptions.
#include <string>

#include "process/text/ScriptCommand.h"

// `arguments` as the caller built them, each with its blank in front. `acceptPlainFile`: a
// program found nowhere but existing as given is run as it stands. `panelPhp`: PHP scripts
// run with the panel's engine.
std::wstring resolveCommand(const std::wstring& program, const std::wstring& arguments,
                            const std::wstring& environmentBlock, bool acceptPlainFile, bool panelPhp);
// The panel's installation root (PRODUCT_ROOT_D of the management service); raises unless
// it is an absolute path: a relative root would be searched from the current directory.
std::wstring panelRoot();
// The command line for one existing file.
std::wstring commandForFile(const std::wstring& file, const std::wstring& arguments, bool treatAsExecutable,
                            bool panelPhp);

// The file's first lines, read as 8-bit text (see scripttext::isPhpScript and interpreterText).
bool isPhpScript(const std::wstring& file);
bool readInterpreterLine(const std::wstring& file, std::wstring& text);

// The name upper-cased by the system's Unicode mapping.
void setEnvironmentVariable(scripttext::EnvironmentVariables& variables, const std::wstring& name,
                            const std::wstring& value);
std::wstring environmentBlock(const scripttext::EnvironmentVariables& variables);
