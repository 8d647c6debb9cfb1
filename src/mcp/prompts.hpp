// The three ready-made prompts offered to agents.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mcp/json_text.hpp"

namespace quillmere::mcp {

// The descriptors of weekly-digest, find-my-view and summarize-note, in this order.
Json prompt_list();

// The filled-in text, or nothing for an unknown name or a missing required argument.
std::optional<std::string> prompt_text(std::string_view name, const Json& arguments);

}  // namespace quillmere::mcp
