// The search tool's family: the reply's two forms (the text block the agent's model reads and the
// structured content programs read), the scores, snippets and line numbers they show, and the
// alternative wordings offered when nothing was found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "domain/enums.hpp"
#include "mcp/backend.hpp"
#include "mcp/json_text.hpp"
#include "retrieval/hit.hpp"
#include "retrieval/outcome.hpp"
#include "retrieval/planner/intent.hpp"
#include "retrieval/request.hpp"

namespace quillmere::mcp::engine_tools {

// At most `limit` hits, in their order: every selected hit first of all, then the chunks
// that expansion added around them, each where it stands, while room is left.
void keep_hits_within_limit(std::vector<retrieval::SearchHit>& hits, size_t limit);

// "strong", "weak (partly relevant; verify)", "none"
std::string_view evidence_label(retrieval::EvidenceStatus status);

// "hybrid", "semantic", "keyword"
std::string_view mode_name(domain::RetrievalMode mode);

// The distance's score (retrieval::one_minus_distance) with three decimals ("0.842"), or "—"
// without a distance.
std::string similarity_text(std::optional<float> distance);
// The BM25 score with one decimal ("12.7"), or "—" without one.
std::string bm25_text(std::optional<float> score);

// The score widened to double precision; null when absent or not a finite number.
Json score_json(std::optional<float> score);
Json score_json(double score);

// The first `chars` characters of `text`, cut back to the end of a grapheme cluster, on one
// line: every line feed becomes a blank (carriage returns and tabs stay).
std::string one_line_snippet(std::string_view text, uint64_t chars);

// At most three alternatives: the first four and the first two segmented words of at least
// two characters, or the only such word; with tag filters in force (`tag_count` above 0)
// also the query without its #tag pieces. Blank texts, the query itself and repeats of the
// previous alternative are left out.
std::vector<std::string> suggest_queries(std::string_view query, size_t tag_count);

// The offsets at which the lines of `text` begin: 0, then one past every line feed.
std::vector<int64_t> line_starts(std::string_view text);

// The 1-based line holding `offset` (a negative offset counts as 0).
uint64_t line_of_offset(std::span<const int64_t> starts, int64_t offset);

// Reads each note at most once and remembers its line starts, or that it could not be read
// (missing, unreadable, not UTF-8). Belongs to one call; not shared between threads.
class NoteLineCache {
 public:
  explicit NoteLineCache(std::filesystem::path vault);

  // The line of `offset` in the note at the vault-relative `path`, or none when the note
  // cannot be read.
  std::optional<uint64_t> line_number(const std::string& path, int64_t offset);

 private:
  const std::optional<std::vector<int64_t>>& starts_of(const std::string& path);

  std::filesystem::path vault_;
  std::unordered_map<std::string, std::optional<std::vector<int64_t>>> notes_;
};

struct LineSpan {
  uint64_t first = 0;
  uint64_t last = 0;  // the line of the chunk's last character
};

// The lines a hit covers; none without both offsets or when its note cannot be read.
std::optional<LineSpan> hit_line_span(NoteLineCache& cache, const retrieval::SearchHit& hit);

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
