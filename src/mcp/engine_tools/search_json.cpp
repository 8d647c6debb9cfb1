/*
 * Builds the JSON form of a search result: the echoed arguments, the counts and one object per
 * hit. Absent values are written as null instead of being left out, so a hit has the same keys
 * whatever it lacks. The hits share the caller's line cache, so several hits in one note cost a
 * single read.
 */
#include "mcp/engine_tools/alternatives.hpp"
#include "mcp/engine_tools/search_report.hpp"
#include "mcp/engine_tools/search_scores.hpp"
#include "mcp/engine_tools/search_snippet.hpp"
#include "mcp/engine_tools/search_words.hpp"
#include "text/utf8.hpp"

namespace quillmere::mcp::engine_tools {
namespace {

// Turns an absent value into null; a present one converts through Json's own constructors.
template <class T>
Json optional_json(const std::optional<T>& value) {
  if (!value) return nullptr;
  return *value;
}

Json counts_json(const retrieval::RetrievalCounters& counters) {
  return {{"after_filter", counters.after_filter},
          {"bm25", counters.bm25_count},
          {"dropped_by_filter", counters.dropped_by_filter},
          {"dropped_by_tag", counters.dropped_by_tags},
          {"final", counters.final_count},
          {"fused", counters.fused_count},
          {"vector", counters.vector_count}};
}

// Similarity is not stored in the hit but derived from the distance: 0.25 gives 0.75, and no
// distance gives null. A score that is not finite becomes null as well.
Json scores_json(const retrieval::SearchHit& hit) {
  Json similarity = nullptr;
  if (hit.vector_distance) similarity = score_json(vector_similarity(*hit.vector_distance));
  return {{"bm25", score_json(hit.bm25_score)},
          {"final", score_json(hit.final_score)},
          {"rrf", score_json(hit.rrf_score)},
          {"vector_distance", score_json(hit.vector_distance)},
          {"vector_similarity", std::move(similarity)}};
}

Json hit_json(const retrieval::SearchHit& hit, size_t rank, uint64_t snippet_chars,
              NoteLineCache& lines) {
  const std::optional<LineSpan> span = hit_line_span(lines, hit);
  Json line_start = nullptr;
  Json line_end = nullptr;
  // The two line fields are set together or both stay null, so a reader never sees half a range.
  if (span) {
    line_start = span->first;
    line_end = span->last;
  }
  // The text is cut to the snippet length but keeps its line feeds, unlike the snippet of the text
  // report. A length of 0 leaves an empty string, and the key stays.
  return {{"char_end", optional_json(hit.end_char)},
          {"char_start", optional_json(hit.start_char)},
          {"chunk_id", hit.chunk_id},
          {"doc_id", hit.doc_id},
          {"heading", optional_json(hit.heading_path)},
          {"line_end", std::move(line_end)},
          {"line_start", std::move(line_start)},
          {"path", hit.source_path},
          {"rank", rank},
          {"scores", scores_json(hit)},
          {"stage", domain::to_string(hit.knowledge_stage)},
          {"tags", hit.tags},
          {"text", std::string(text::utf8::leading_chars(hit.chunk_text,
                                                         static_cast<size_t>(snippet_chars)))},
          {"title", hit.source_title}};
}

}  // namespace

Json search_result_json(const SearchKbArgs& args, const retrieval::RetrievalOutcome& outcome,
                        NoteLineCache& lines) {
  Json hits = Json::array();
  // Ranks follow the order of the outcome and start at 1, matching the numbers in the text report.
  for (size_t i = 0; i < outcome.hits.size(); ++i)
    hits.push_back(hit_json(outcome.hits[i], i + 1, args.snippet_chars, lines));

  // The rewritten query is null unless a retry with keywords took place.
  Json result = {{"counts", counts_json(outcome.counters)},
                 {"evidence", retrieval::to_string(outcome.evidence)},
                 {"hits", std::move(hits)},
                 {"mode", mode_name(args.mode)},
                 {"query", args.query},
                 {"rewritten_query", optional_json(outcome.retried_query)},
                 {"scope", args.scope},
                 {"tags", args.tags},
                 {"view", args.view}};
  // This key exists only when the evidence status says there is none. The status decides, not an
  // empty hit list, so a reader must not expect the key in each result.
  if (outcome.evidence == retrieval::EvidenceStatus::NoEvidence)
    result["suggested_queries"] = suggest_queries(args.query, outcome.plan.tags.size());
  return result;
}

}  // namespace quillmere::mcp::engine_tools
