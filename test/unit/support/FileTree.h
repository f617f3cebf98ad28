#pragma once
// Trees of files written and read back in one value: relative path -> bytes, where a path
// ending with '\' is a folder. Extended paths, so that deep trees work too.
#include <windows.h>

#include <map>
#include <string>

using FileTree = std::map<std::wstring, std::string>;

// Writes the tree below `root`, creating it and the folders on the way.
void writeTree(const std::wstring& root, const FileTree& tree);
// Everything below `root`; empty when it does not exist.
FileTree readTree(const std::wstring& root);
// The bytes of one file, or "(missing)".
std::string fileBytes(const std::wstring& path);
void putFile(const std::wstring& path, const std::string& bytes);
// A Unix symbolic link at `link` to the folder `target`, made by the host's ln: Wine shows it
// as a directory link (attributes 0x410), as a junction shows on Windows. False when it
// could not be made.
bool makeFolderLink(const std::wstring& link, const std::wstring& target);
