#include "mcp/engine_tools/file_time.hpp"

namespace quillmere::mcp::engine_tools {

std::optional<int64_t> mtime_ms(const struct stat& info) {
  if (info.st_mtim.tv_sec < 0) return std::nullopt;
  return int64_t(info.st_mtim.tv_sec) * 1000 + int64_t(info.st_mtim.tv_nsec) / 1000000;
}

}  // namespace quillmere::mcp::engine_tools
