// The two forms of a search's reply: the text block the agent's model reads and the
// structured content programs read. Both find line numbers through the same cache, so
// every note is read at most once per call.
#pragma once

#include <string>

#include "mcp/backend.hpp"
#include "mcp/engine_tools/line_numbers.hpp"
#include "mcp/json_text.hpp"
#include "retrieval/outcome.hpp"

namespace quillmere::mcp::engine_tools {

// The sentence that ends the text block when no chunk was kept.
inline constexpr const char* kNoEvidenceSentence =
    "no chunk met the evidence threshold - the knowledge base has nothing relevant; do not "
    "invent an answer.";

// {counts, evidence, hits, mode, query, rewritten_query, scope, suggested_queries (only
// without evidence), tags, view}; the view as the agent sent it.
Json search_result_json(const SearchKbArgs& args, const retrieval::RetrievalOutcome& outcome,
                        NoteLineCache& lines);

// The query, evidence and recall lines, the retry line, then every hit with its path, lines,
// chunk id, heading, scores and snippet; without hits the no-evidence sentence and the
// alternatives instead.
std::string search_text_block(const SearchKbArgs& args, const retrieval::RetrievalOutcome& outcome,
                              NoteLineCache& lines);

}  // namespace quillmere::mcp::engine_tools
