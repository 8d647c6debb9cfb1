/*
 * Builds a plan from the separate readings of one question, trimming it first so that every reader
 * sees the same text.
 */
#include "retrieval/planner/planner.hpp"
#include "retrieval/planner/rules.hpp"
#include "text/unicode.hpp"

namespace quillmere::retrieval::planner {

RetrievalPlan plan(std::string_view question, domain::Collection view, int64_t now_ms) {
  const std::string_view q = text::trim(question);
  RetrievalPlan result;
  auto [stage_mode, intent] = read_stage_and_intent(q);
  result.time_range = read_time_range(q, now_ms);
  // A named period turns only a plain Fact into Evolution; an intent read from a cue stays.
  if (intent == QueryIntent::Fact && result.time_range) intent = QueryIntent::Evolution;
  result.query = std::string(q);
  result.exact_terms = read_exact_terms(q);
  result.tags = read_tags(q);
  result.stage_mode = stage_mode;
  result.view = view;
  result.intent = intent;
  return result;
}

}  // namespace quillmere::retrieval::planner
