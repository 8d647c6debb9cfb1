/*
 * Takes one instant from the system clock and breaks it into local calendar fields once, so that
 * the local text and the UTC milliseconds read from it later describe the same moment.
 */
#include "mcp/engine_tools/clock_reading.hpp"

namespace quillmere::mcp::engine_tools {

ClockReading ClockReading::now() {
  return at(std::chrono::system_clock::now());
}

ClockReading ClockReading::at(std::chrono::system_clock::time_point instant) {
  ClockReading reading{instant, {}};
  const std::time_t seconds = std::chrono::system_clock::to_time_t(instant);
  localtime_r(&seconds, &reading.local);
  return reading;
}

std::string ClockReading::format(const char* pattern) const {
  char buffer[64];
  // strftime returns 0 when the text and its terminator do not fit in the 64 bytes, so such a
  // pattern yields an empty string.
  const size_t n = std::strftime(buffer, sizeof buffer, pattern, &local);
  return std::string(buffer, n);
}

int64_t ClockReading::unix_ms() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(instant.time_since_epoch()).count();
}

}  // namespace quillmere::mcp::engine_tools
