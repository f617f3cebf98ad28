// The checker's search for a password marker left open, over texts of 1.1 and 2.2 million
// characters of one marker repeated (all but the first inside the first one's value),
// against the masking of the same text. Prints the best of several runs and the ratio.
#include <cstdio>
#include <string>

#include "bench/text/BestTime.h"
#include "entry/text/Masking.h"

namespace {

constexpr int kRuns = 5;

std::wstring repeated(const std::wstring& marker, size_t count, const std::wstring& closing) {
  std::wstring text;
  text.reserve(marker.size() * count + closing.size());
  for (size_t n = 0; n < count; ++n) text += marker;
  return text + closing;
}

}  // namespace

int main() {
  volatile size_t sink = 0;
  for (size_t count : {110000u, 220000u}) {
    const std::wstring text = repeated(L"-password=", count, L" ");
    const double search = bestSeconds(kRuns, [&] { sink = sink + (findUnclosedPasswordMarker(text) != nullptr); });
    const double mask = bestSeconds(kRuns, [&] { sink = sink + maskPasswords(text).size(); });
    std::printf("%zu markers, %.1f million characters:\n", count, double(text.size()) / 1e6);
    std::printf("  findUnclosedPasswordMarker: %.1f ms\n", search * 1e3);
    std::printf("  maskPasswords:              %.1f ms\n", mask * 1e3);
    std::printf("  ratio: %.2f\n", search / mask);
  }
  return 0;
}
