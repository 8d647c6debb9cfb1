// The chunk text shown with a search hit, cut at a number of characters (Unicode scalar
// values); nothing is appended where it was cut.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillmere::mcp::engine_tools {

// The first `chars` characters of `text` on one line: every line feed becomes a blank
// (carriage returns and tabs stay).
std::string one_line_snippet(std::string_view text, uint64_t chars);

}  // namespace quillmere::mcp::engine_tools
