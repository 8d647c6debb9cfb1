// A file's modification time in the form the agent tools show and compare.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>

namespace quillmere::mcp::engine_tools {

// Whole milliseconds since 1970-01-01 UTC, rounded down; nothing before 1970.
std::optional<int64_t> mtime_ms(const struct stat& info);

}  // namespace quillmere::mcp::engine_tools
