// Other wordings of a search query, offered when the knowledge base had no evidence for it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::mcp::engine_tools {

// At most three alternatives: the first four and the first two segmented words of at least
// two characters, or the only such word; with tag filters in force (`tag_count` above 0)
// also the query without its #tag pieces. Blank texts, the query itself and repeats of the
// previous alternative are left out.
std::vector<std::string> suggest_queries(std::string_view query, size_t tag_count);

}  // namespace quillmere::mcp::engine_tools
