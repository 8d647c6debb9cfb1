// The one clock reading of a write tool call: every time the call writes comes from it.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>

namespace quillmere::mcp::engine_tools {

struct ClockReading {
  std::chrono::system_clock::time_point instant;
  std::tm local{};  // `instant` in the local time zone

  static ClockReading now();
  static ClockReading at(std::chrono::system_clock::time_point instant);

  // strftime() of the local time, e.g. "%Y-%m-%d %H:%M:%S".
  std::string format(const char* pattern) const;
  // "%Y-%m-%d %H:%M:%S", as notes, append markers and the write log show it.
  std::string local_text() const { return format("%Y-%m-%d %H:%M:%S"); }
  // Milliseconds since 1970-01-01 UTC.
  int64_t unix_ms() const;
};

}  // namespace quillmere::mcp::engine_tools
