// The bytes the write tools put into notes: the text of a remembered note and the blocks
// the appends add.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "mcp/engine_tools/clock_reading.hpp"

namespace quillmere::mcp::engine_tools {

// A tag as written: line breaks and other control characters, double quotes, apostrophes
// and colons become one space each, then the ends are trimmed.
std::string clean_tag(std::string_view tag);

// Front matter (knowledge_stage raw, source agent-mcp, created_at, the cleaned tags as a
// list of single-quoted strings when any were given), a blank line, `text`, a line feed.
std::string remember_note_text(std::string_view text, const std::vector<std::string>& tags,
                               const ClockReading& clock);

// "\n\n<!-- mcp {marker} {time} -->\n{text}\n", `marker` being "append" or "append_to_doc".
std::string append_block(std::string_view marker, std::string_view text, const ClockReading& clock);

}  // namespace quillmere::mcp::engine_tools
