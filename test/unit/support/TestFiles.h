#pragma once
// Files that a test writes, and reads back, as it needs them.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// Writes `bytes` as the whole file, creating its folders.
inline void writeTestFile(const std::wstring& path, const std::string& bytes) {
  const std::filesystem::path file(path);
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

// The lines of a text file without their line ends; none for a missing file.
inline std::vector<std::string> testFileLines(const std::wstring& path) {
  std::ifstream in{std::filesystem::path(path)};
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}
