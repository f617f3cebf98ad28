// The child of the output benchmark: writes the given number of bytes of 40-byte lines to
// its standard output with WriteFile in 64 KiB chunks (no C runtime stream in between).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const size_t lines = (argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 0) / 40;
  std::string text;
  text.reserve(lines * 40);
  char line[41];
  for (size_t n = 0; n < lines; ++n) {
    std::snprintf(line, sizeof line, "%012u abcdefghijklmnopqrstuvwxy\r\n", unsigned(n));
    text.append(line, 40);
  }
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  constexpr size_t kChunk = 64 * 1024;
  DWORD written = 0;
  for (size_t at = 0; at < text.size(); at += written)
    if (!WriteFile(out, text.data() + at, DWORD(text.size() - at < kChunk ? text.size() - at : kChunk), &written,
                   nullptr) ||
        written == 0)
      return 1;
  return 0;
}
