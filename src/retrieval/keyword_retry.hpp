// The keyword auto-retry around a retrieval pass: when it may run, the request of the
// second pass and which outcome is returned. The passes themselves run in retrieval::retrieve.
#pragma once

#include <string>

#include "retrieval/outcome.hpp"
#include "retrieval/request.hpp"

namespace quillmere::config {
struct Config;
}

namespace quillmere::retrieval {

// Only after a pass without evidence, when the request allows it, AUTO_RETRY_ENABLED is on,
// the mode is not keyword, and the plan has no date range, no tags and no OpinionOnly stage.
bool keyword_retry_allowed(const RetrievalOutcome& first, const RetrievalRequest& request,
                           const config::Config& config);

// The request of the second pass: keyword mode, no further retry.
RetrievalRequest keyword_retry_request(const RetrievalRequest& request);

// The retry's outcome, carrying the first pass's plan and the retry query, when it found
// evidence; otherwise the first outcome unchanged.
RetrievalOutcome choose_retry_outcome(RetrievalOutcome first, RetrievalOutcome retry,
                                      std::string retry_query);

}  // namespace quillmere::retrieval
