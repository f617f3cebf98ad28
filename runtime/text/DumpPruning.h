#pragma once
// Which dumps go when the crash-dump folder is trimmed: the newest stay, so that the crash
// that happened last is always among those left to examine.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

template <class Time>
struct ListedDump {
  std::wstring path;
  Time written;
};

// The paths beyond the `maxCount` newest by `written`, newest of them first; none when there
// are no more than `maxCount`. Dumps written at the same time keep their listing order.
template <class Time>
std::vector<std::wstring> dumpsBeyond(std::vector<ListedDump<Time>> dumps, uint32_t maxCount) {
  std::stable_sort(dumps.begin(), dumps.end(),
                   [](const ListedDump<Time>& a, const ListedDump<Time>& b) { return b.written < a.written; });
  std::vector<std::wstring> beyond;
  for (size_t kept = maxCount; kept < dumps.size(); ++kept) beyond.push_back(dumps[kept].path);
  return beyond;
}
