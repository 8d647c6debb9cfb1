/*
 * Holds the decisions around a second, keyword-only pass: whether to run it, what to ask and which
 * outcome wins. None of these functions runs a pass itself.
 */
#include "retrieval/keyword_retry.hpp"

#include "config/config.hpp"

namespace quillmere::retrieval {

bool keyword_retry_allowed(const RetrievalOutcome& first, const RetrievalRequest& request,
                           const config::Config& config) {
  return first.evidence == EvidenceStatus::NoEvidence && request.allow_retry &&
         config.auto_retry_enabled && request.mode != domain::RetrievalMode::Keyword &&
         !first.plan.time_range && first.plan.stage_mode != StageMode::OpinionOnly &&
         first.plan.tags.empty();
}

RetrievalRequest keyword_retry_request(const RetrievalRequest& request) {
  RetrievalRequest retry = request;
  // With this cleared, keyword_retry_allowed refuses a further retry of the returned request.
  retry.allow_retry = false;
  retry.mode = domain::RetrievalMode::Keyword;
  return retry;
}

RetrievalOutcome choose_retry_outcome(RetrievalOutcome first, RetrievalOutcome retry,
                                      std::string retry_query) {
  // Weak evidence is enough for the retry to win. The first plan is moved out only after this
  // check, so the returned first outcome is still whole.
  if (retry.evidence == EvidenceStatus::NoEvidence) return first;
  retry.plan = std::move(first.plan);
  retry.retried_query = std::move(retry_query);
  return retry;
}

}  // namespace quillmere::retrieval
