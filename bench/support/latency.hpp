// Latency figures of the benchmarks that time one question after another.
#pragma once

#include <chrono>
#include <vector>

namespace quillmere::bench {

double ms_since(std::chrono::steady_clock::time_point start);

// The value below which `share` (0 to 1) of `ms` lies, nearest rank; 0 for none.
double percentile(std::vector<double> ms, double share);

double mean(const std::vector<double>& ms);

}  // namespace quillmere::bench
