// The fixed words of the search tool's reports. Status names come from
// retrieval::to_string and stage names from domain::to_string.
#pragma once

#include <string_view>

#include "domain/enums.hpp"
#include "retrieval/planner/intent.hpp"

namespace quillmere::mcp::engine_tools {

// "strong", "weak (partly relevant; verify)", "none"
std::string_view evidence_label(retrieval::EvidenceStatus status);

// "hybrid", "semantic", "keyword"
std::string_view mode_name(domain::RetrievalMode mode);

}  // namespace quillmere::mcp::engine_tools
