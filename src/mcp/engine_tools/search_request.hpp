// The retrieval request of one agent search, built from the tool's arguments.
#pragma once

#include <string_view>

#include "domain/enums.hpp"
#include "mcp/backend.hpp"
#include "retrieval/request.hpp"

namespace quillmere::mcp::engine_tools {

// The collection a view names (any letter case); a name that matches none means all.
domain::Collection view_collection(std::string_view view);

// The arguments as a request: `limit` replaces the configured final count, the two optional
// booleans replace their settings when present, and the keyword retry is allowed.
retrieval::RetrievalRequest search_request(const SearchKbArgs& args);

}  // namespace quillmere::mcp::engine_tools
