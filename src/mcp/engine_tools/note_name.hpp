// Names of the notes that remember creates: the call's local time, then a counter.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "mcp/engine_tools/clock_reading.hpp"

namespace quillmere::mcp::engine_tools {

// "{stem}.md", "{stem}-2.md" … "{stem}-999.md", then "{stem}-{unix ms}.md", the stem being
// the local time "%Y-%m-%d-%H%M%S".
std::vector<std::string> note_name_candidates(const ClockReading& clock);

// The first candidate in `folder` whose metadata cannot be read, else the last one.
std::filesystem::path unique_note_name(const std::filesystem::path& folder,
                                       const ClockReading& clock);

}  // namespace quillmere::mcp::engine_tools
