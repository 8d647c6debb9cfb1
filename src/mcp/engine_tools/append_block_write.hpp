// The common end of both appends: add the block to an existing note and log it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mcp/engine_tools/clock_reading.hpp"
#include "mcp/engine_tools/vault_files.hpp"
#include "mcp/engine_tools/write_files.hpp"

namespace quillmere::mcp::engine_tools {

struct AppendRequest {
  VaultEntry target;
  std::string block;
  std::string_view tool;                   // the write log's "tool"
  std::optional<VaultEntry> write_folder;  // where the log line goes; none: not logged
};

// Opens the target for appending only (never creating it) and writes the whole block.
WriteResult append_block_to(const AppendRequest& request, const ClockReading& clock);

// "refusing to write {path}: ..." for a target reached through a symbolic link.
std::string link_refused(std::string_view path);

}  // namespace quillmere::mcp::engine_tools
