#pragma once
// How a command line is shown in logs and messages (no Windows header).
#include <string>

// `text` with the value after each password marker of command lines hidden, the markers
// taken in this order: "-database-user-password " up to a blank, "-password=\"" up to a
// quotation mark, "-password=" up to a blank, "-passwd \"" up to a quotation mark and
// "-password " up to a quotation mark.
std::wstring maskCommandMarkers(const std::wstring& text);

// The command line as the runner's messages show it: maskCommandLine, with the argument
// that follows one of "-database-user-password", "-passwd" and "-password" shown as "*",
// an argument made of such a name, a blank and a value shown as the name and " *", and
// "-passwd=" followed by a value as "-passwd=*".
// Splitting drops the quotation marks that two of the markers end with, so the markers
// alone would let `-passwd "value"` through; hiding such a value as an argument holds
// however it was quoted.
std::wstring shownCommandLine(const std::wstring& commandLine);

// The display form of a "Cmd" action's command line: the shown line with the marker values
// hidden as well.
std::wstring cmdDisplayForm(const std::wstring& commandLine);
