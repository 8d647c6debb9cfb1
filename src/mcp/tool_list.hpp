// The tool catalogue answered to tools/list.
#pragma once

#include <string_view>

#include "mcp/json_text.hpp"

namespace quillmere::mcp {

// The catalogue array: the six base tools (ingest_now withdrawn when read-only), then the
// maintenance tools, then the write tools whose texts name `write_dir`.
Json tool_list(bool writes_enabled, bool maintenance_enabled, bool read_only,
               std::string_view write_dir);

}  // namespace quillmere::mcp
