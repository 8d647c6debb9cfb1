/*
 * Turns steady-clock start points into milliseconds and sums up samples; both figures give 0 for
 * an empty list.
 */
#include "support/latency.hpp"

#include <algorithm>
#include <numeric>

namespace quillmere::bench {

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

double percentile(std::vector<double> ms, double share) {
  if (ms.empty()) return 0.0;
  std::sort(ms.begin(), ms.end());
  // The position is cut, not rounded: 10 values at 0.95 give 8.55, so index 8, the ninth smallest.
  return ms[static_cast<size_t>(share * static_cast<double>(ms.size() - 1))];
}

double mean(const std::vector<double>& ms) {
  if (ms.empty()) return 0.0;
  return std::accumulate(ms.begin(), ms.end(), 0.0) / static_cast<double>(ms.size());
}

}  // namespace quillmere::bench
