// Whole milliseconds on the monotonic clock, for the durations the tools report.
#pragma once

#include <chrono>

namespace quillmere::mcp::engine_tools {

using MonotonicClock = std::chrono::steady_clock;

// Milliseconds from `start` to now, the remainder dropped; zero if the clock went back.
inline unsigned __int128 whole_ms_since(MonotonicClock::time_point start) {
  const auto elapsed = MonotonicClock::now() - start;
  if (elapsed.count() <= 0) return 0;
  return static_cast<unsigned __int128>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // namespace quillmere::mcp::engine_tools
