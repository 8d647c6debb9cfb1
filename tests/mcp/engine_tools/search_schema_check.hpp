// Checks a structured tool result against a tool's output schema the way an agent's
// client does: required keys present, and every described key of the declared type.
#pragma once

#include <string>
#include <string_view>

#include "mcp/json_text.hpp"

namespace quillmere::testing {

// The output schema of `tool` in the full tool catalogue.
mcp::Json output_schema_of(std::string_view tool);

// Empty when `value` fits `schema`; otherwise where and why it does not.
std::string schema_mismatch(const mcp::Json& value, const mcp::Json& schema,
                            const std::string& where = "$");

}  // namespace quillmere::testing
