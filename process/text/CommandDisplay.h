#pragma once
// How a command line is shown in logs and messages (no Windows header).
#include <string>

// `text` with the value after each password marker of command lines hidden, the markers
// taken in this order: "-database-user-password " up to a blank, "-password=\"" up to a
// quotation mark, "-password=" up to a blank, "-passwd \"" up to a quotation mark and
// "-password " up to a quotation mark.
std::wstring maskCommandMarkers(const std::wstring& text);

// The command line as the runner's messages show it: maskCommandLine of the line whose
// marker values are already hidden. Splitting drops the quotation marks that two of the
// markers end with, so hiding them afterwards alone would let `-passwd "value"` through.
std::wstring shownCommandLine(const std::wstring& commandLine);

// The display form of a "Cmd" action's command line: the shown line with the marker values
// hidden once more, as the masked arguments come out of maskCommandLine quoted anew.
std::wstring cmdDisplayForm(const std::wstring& commandLine);
