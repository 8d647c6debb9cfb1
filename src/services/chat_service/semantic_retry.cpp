/*
 * Gives a question without evidence one more retrieval, using a keyword form of it and a new
 * embedding of that form. Each step that yields nothing usable hands back the outcome it was
 * given, so the caller sees no error.
 */
#include "config/config.hpp"
#include "retrieval/query_terms.hpp"
#include "services/chat_service/answer_steps.hpp"
#include "services/chat_service/chat_service.hpp"
#include "text/unicode.hpp"

namespace quillmere::services::chat_service {

retrieval::RetrievalOutcome semantic_retry(const ChatParts& parts, std::string_view question,
                                           std::string_view retrieval_query,
                                           retrieval::RetrievalOutcome outcome,
                                           const AskOptions& options) {
  if (outcome.evidence != retrieval::EvidenceStatus::NoEvidence ||
      !parts.config.auto_retry_enabled || !parts.embedder)
    return outcome;
  const std::optional<std::string> keywords = retrieval::keyword_retry_query(question);
  if (!keywords) return outcome;
  const std::string retry_query(text::trim(*keywords));
  // Both sides are trimmed, so a query that differs from the one already searched only in outer
  // whitespace is not run again.
  if (retry_query.empty() || retry_query == text::trim(retrieval_query)) return outcome;

  auto vectors = parts.embedder->embed({retry_query});
  // An embedding failure is dropped silently; only a failed retrieval is logged.
  if (!vectors || vectors->empty()) return outcome;
  auto retry = parts.retrieve(retrieval_request(options, false), retry_query, vectors->front());
  if (!retry) {
    trace_semantic_retry_failed(retry.error().to_string());
    return outcome;
  }
  if (retry->evidence == retrieval::EvidenceStatus::NoEvidence) return outcome;
  trace_semantic_retry_hit(question, retry_query, retrieval::debug_name(retry->evidence));
  retry->retried_query = retry_query;
  return std::move(*retry);
}

}  // namespace quillmere::services::chat_service
