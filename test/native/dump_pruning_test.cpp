#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/text/DumpPruning.h"

namespace {

// Dumps named by their write times, listed in the order given.
std::vector<ListedDump<int>> dumpsWritten(const std::vector<int>& times) {
  std::vector<ListedDump<int>> dumps;
  for (int time : times) dumps.push_back({L"d" + std::to_wstring(time), time});
  return dumps;
}

// Takes a copy and orders it as text, so the first test checks which names come back, not their
// order.
std::vector<std::wstring> sorted(std::vector<std::wstring> names) {
  std::sort(names.begin(), names.end());
  return names;
}

TEST(DumpPruning, TheNewestStayAndTheOldestGo) {
  struct Case {
    const char* what;
    std::vector<int> times;
    uint32_t maxCount;
    std::vector<std::wstring> beyond;
  } cases[] = {
      {"twelve listed out of order, default maximum", {5, 12, 1, 7, 3, 9, 2, 11, 4, 8, 10, 6}, 10, {L"d1", L"d2"}},
      {"as many as the maximum", {3, 1, 2}, 3, {}},
      {"fewer than the maximum", {1}, 10, {}},
      {"none listed", {}, 10, {}},
      {"maximum 1", {2, 3, 1}, 1, {L"d1", L"d2"}},
      {"maximum 0", {2, 1}, 0, {L"d1", L"d2"}},
      // Unsigned: the top half of the range is no negative count, 0xFFFFFFFF is "unlimited".
      {"maximum 0x80000000", {1, 2}, 0x80000000u, {}},
      {"maximum 0xFFFFFFFF", {1, 2, 3}, 0xFFFFFFFFu, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(sorted(dumpsBeyond(dumpsWritten(c.times), c.maxCount)), c.beyond) << c.what;
}

// With a maximum of 2, "newer" takes one place and "first" the other, though it is listed before
// "newer". The result is compared unsorted, so its order counts here.
TEST(DumpPruning, EqualTimesKeepTheListingOrder) {
  const std::vector<ListedDump<int>> dumps = {{L"first", 1}, {L"second", 1}, {L"third", 1}, {L"newer", 2}};
  EXPECT_EQ(dumpsBeyond(dumps, 2), (std::vector<std::wstring>{L"second", L"third"}));
}

}  // namespace
