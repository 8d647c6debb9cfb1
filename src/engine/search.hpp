// A search of the knowledge base as a front end asks it, and the check it passes first.
#pragma once

#include <optional>
#include <string>

#include "engine/request_rules.hpp"
#include "error.hpp"
#include "retrieval/request.hpp"

namespace quillmere::engine {

struct SearchRequest {
  std::string query;  // trimmed by check_search, then embedded and searched as it stands
  // The view's name as sent; absent means all. check_search resolves it into
  // `retrieval.view`.
  std::optional<std::string> view = std::nullopt;
  // The retrieval's choices as the front end read them: `limit` (the number of hits), the
  // time range, tags, scope, required terms, mode and the two overrides.
  retrieval::RetrievalRequest retrieval = {};
};

// The query trimmed and within kMaxQuestionChars, the view resolved and the number of hits
// within 1..20 (by `lenience`); failures as for check_ask.
Result<void> check_search(SearchRequest& request, Lenience lenience);

}  // namespace quillmere::engine
