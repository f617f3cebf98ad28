#pragma once
// The best of `runs` timings of `body`, in seconds: the least disturbed run of a benchmark.
#include <algorithm>
#include <chrono>

template <class Body>
double bestSeconds(int runs, Body body) {
  double best = 1e9;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    body();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}
