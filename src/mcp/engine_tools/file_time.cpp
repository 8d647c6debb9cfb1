#include "mcp/engine_tools/file_time.hpp"

#include <limits>

namespace quillmere::mcp::engine_tools {

std::optional<int64_t> mtime_ms(const struct stat& info) {
  if (info.st_mtim.tv_sec < 0) return std::nullopt;
  // A time stamp too far ahead for 64-bit milliseconds (some file systems store any
  // 64-bit second count) is shown as the largest value, the same for read and compare.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  const int64_t seconds = info.st_mtim.tv_sec;
  const int64_t millis = info.st_mtim.tv_nsec / 1000000;
  if (seconds > (kMax - millis) / 1000) return kMax;
  return seconds * 1000 + millis;
}

}  // namespace quillmere::mcp::engine_tools
