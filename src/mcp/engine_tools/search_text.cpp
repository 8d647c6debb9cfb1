/*
 * Writes a search result as plain text: a header with the query, evidence and recall counts, then
 * either the numbered hits or a sentence saying nothing was found, with other queries to try. It
 * draws on the same outcome and line cache as the JSON form, but leaves out most lines that would
 * have no value.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "mcp/engine_tools/alternatives.hpp"
#include "mcp/engine_tools/search_report.hpp"
#include "mcp/engine_tools/search_scores.hpp"
#include "mcp/engine_tools/search_snippet.hpp"
#include "mcp/engine_tools/search_words.hpp"

namespace quillmere::mcp::engine_tools {
namespace {

void append_hit(std::string& out, const retrieval::SearchHit& hit, size_t number,
                uint64_t snippet_chars, NoteLineCache& lines) {
  out += fmt::format("\n[{}] {}\n", number, hit.source_title);
  out += fmt::format("    path: {} ({}, {})\n", hit.source_path, hit.source_type,
                     domain::to_string(hit.knowledge_stage));
  // The line range and the heading are dropped when unknown, while the scores below are printed
  // with a dash.
  if (auto span = hit_line_span(lines, hit))
    out += fmt::format("    lines: {}-{}\n", span->first, span->last);
  out += fmt::format("    chunk_id: {}\n", hit.chunk_id);
  if (hit.heading_path) out += fmt::format("    heading: {}\n", *hit.heading_path);
  out += fmt::format("    similarity: {}  BM25: {}\n", similarity_text(hit.vector_distance),
                     bm25_text(hit.bm25_score));
  // A length of 0 turns snippets off; an empty chunk text gets no snippet line either.
  if (snippet_chars > 0) {
    const std::string snippet = one_line_snippet(hit.chunk_text, snippet_chars);
    if (!snippet.empty()) out += fmt::format("    snippet: {}\n", snippet);
  }
}

}  // namespace

std::string search_text_block(const SearchKbArgs& args, const retrieval::RetrievalOutcome& outcome,
                              NoteLineCache& lines) {
  const auto& counters = outcome.counters;
  std::string out = fmt::format("query: {}\n", args.query);
  out += fmt::format("evidence: {} ({})\n", evidence_label(outcome.evidence),
                     retrieval::to_string(outcome.evidence));
  out += fmt::format("recall {} vector / {} keyword -> final {}\n", counters.vector_count,
                     counters.bm25_count, counters.final_count);
  // Tells the reader that the hits belong to the rewritten query, not to the one in the first
  // line.
  if (outcome.retried_query)
    out += fmt::format("(no evidence for the original query; retried with keywords: {})\n",
                       *outcome.retried_query);

  // The hit list decides here, not the evidence status, so hits are listed whatever the evidence
  // label says.
  if (!outcome.hits.empty()) {
    // Each hit opens with a line feed of its own, so two blank lines precede the first hit and one
    // precedes each later hit.
    out += '\n';
    for (size_t i = 0; i < outcome.hits.size(); ++i)
      append_hit(out, outcome.hits[i], i + 1, args.snippet_chars, lines);
    return out;
  }

  out += '\n';
  out += kNoEvidenceSentence;
  const auto alternatives = suggest_queries(args.query, outcome.plan.tags.size());
  // Suggestions are joined on one line, as in "a | b"; without any, the text ends after the
  // sentence.
  if (!alternatives.empty())
    out += fmt::format("\ntry these alternatives: {}", fmt::join(alternatives, " | "));
  return out;
}

}  // namespace quillmere::mcp::engine_tools
