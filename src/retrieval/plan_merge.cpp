/*
 * Folds a request's own options into the planner's plan and then derives the keyword recall's
 * query from the result. The merge has to come first, because keyword_query reads
 * `plan.exact_terms`, which hold the request's required terms only after it.
 */
#include "retrieval/plan_merge.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "config/config.hpp"
#include "retrieval/text_rules.hpp"
#include "text/segment.hpp"
#include "text/unicode.hpp"

namespace quillmere::retrieval {
namespace {

void append_new_trimmed(const std::vector<std::string>& extra, std::vector<std::string>& into) {
  for (const std::string& item : extra) {
    std::string_view trimmed = text::trim(item);
    // The search also covers items appended a moment ago, so repeats within `extra` are dropped
    // too.
    if (trimmed.empty() || std::find(into.begin(), into.end(), trimmed) != into.end()) continue;
    into.emplace_back(trimmed);
  }
}

}  // namespace

void merge_request_into_plan(const RetrievalRequest& request, RetrievalPlan& plan) {
  append_new_trimmed(request.tags, plan.tags);
  append_new_trimmed(request.require, plan.exact_terms);
  if (request.time_range) plan.time_range = request.time_range;
  plan.scope = request.scope;
}

KeywordQuery keyword_query(std::string_view question, const RetrievalPlan& plan,
                           const RetrievalRequest& request, const config::Config& config) {
  KeywordQuery query;
  query.text = plan.exact_terms.empty()
                   ? std::string(question)
                   : fmt::format("{} {}", question, fmt::join(plan.exact_terms, " "));
  // Both sources share one list, so a term required by the request makes the planner's own exact
  // terms required as well.
  if (config.bm25_require_exact_terms || !request.require.empty())
    query.required_terms = plan.exact_terms;
  // Words are counted after segmentation, because a Chinese question usually has no blanks to
  // count by.
  if (request.mode == domain::RetrievalMode::Keyword &&
      split_white_space(text::segment_words(question)).size() >= 2)
    query.phrase = std::string(question);
  query.title_boost = config.bm25_title_boost;
  query.heading_boost = config.bm25_heading_boost;
  return query;
}

}  // namespace quillmere::retrieval
