// How a request's own options join the planner's reading of the question, and the keyword
// recall query that follows from the merged plan.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "retrieval/planner/plan.hpp"
#include "retrieval/request.hpp"

namespace quillmere::config {
struct Config;
}

namespace quillmere::retrieval {

// Appends the request's trimmed tags and required terms that are new (exact comparison),
// replaces the planner's range with the request's when it has one, and takes the request's
// scope.
void merge_request_into_plan(const RetrievalRequest& request, RetrievalPlan& plan);

// The keyword recall's query text, required phrases and field boosts.
struct KeywordQuery {
  std::string text;                         // the question, then the exact terms
  std::vector<std::string> required_terms;  // the exact terms, when they are required
  // Keyword mode, a question of two or more words: the chunks holding it as a phrase come first.
  std::string phrase;
  float title_boost = 1.0f;
  float heading_boost = 1.0f;
};

// The exact terms are required when BM25_REQUIRE_EXACT_TERMS is on or the request itself
// requires terms. In keyword mode a question of two or more words is also its phrase, since
// word scores alone rank a chunk that holds the words verbatim among the many that hold them
// apart.
KeywordQuery keyword_query(std::string_view question, const RetrievalPlan& plan,
                           const RetrievalRequest& request, const config::Config& config);

}  // namespace quillmere::retrieval
