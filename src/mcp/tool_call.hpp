// The tools/call method: gate, arguments, one backend operation, one audit record.
#pragma once

#include <stop_token>
#include <string>
#include <string_view>

#include "mcp/backend.hpp"
#include "mcp/json_text.hpp"

namespace quillmere::mcp {

// The tool result object {"content": [{"text", "type"}], "isError", "structuredContent"?};
// every failure is a result with "isError" true, never a protocol error.
Json call_tool(ToolBackend& backend, const Json& params, const std::stop_token& cancel = {});

std::string write_disabled_message(std::string_view write_dir);
std::string maintenance_disabled_message();

}  // namespace quillmere::mcp
