// The child of the output benchmark: writes the given number of bytes of 40-byte lines to
// its standard output with WriteFile in 64 KiB chunks (no C runtime stream in between),
// each chunk made as it goes, so that a gibibyte costs the child no more memory than a chunk.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const unsigned long long lines = (argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 0) / 40;
  constexpr size_t kLinesPerChunk = 64 * 1024 / 40;
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  std::string chunk;
  char line[41];
  for (unsigned long long n = 0; n < lines;) {
    chunk.clear();
    for (size_t i = 0; i < kLinesPerChunk && n < lines; ++i, ++n) {
      std::snprintf(line, sizeof line, "%012llu abcdefghijklmnopqrstuvwxy\r\n", n);
      chunk.append(line, 40);
    }
    DWORD written = 0;
    for (size_t at = 0; at < chunk.size(); at += written)
      if (!WriteFile(out, chunk.data() + at, DWORD(chunk.size() - at), &written, nullptr) || written == 0) return 1;
  }
  return 0;
}
