// Steps shared by the first answer and the whole-document retry.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "prompt/citation.hpp"
#include "providers/provider.hpp"
#include "retrieval/planner/intent.hpp"
#include "retrieval/request.hpp"
#include "retrieval/source_card.hpp"
#include "services/chat_service/chat_service.hpp"

namespace quillmere::config {
struct Config;
}

namespace quillmere::services::chat_service {

using Clock = std::chrono::steady_clock;

// Whole milliseconds since `start`, rounded down.
uint64_t elapsed_ms(Clock::time_point start);

// The request of every retrieval of a question: the options' limit, overrides and view,
// hybrid mode, nothing else.
retrieval::RetrievalRequest retrieval_request(const AskOptions& options, bool allow_retry);

// The system prompt of the intent and language, one user message with the evidence, the
// intent's token cap and LLM_TEMPERATURE.
providers::ChatRequest answer_request(const config::Config& config, retrieval::QueryIntent intent,
                                      std::optional<std::string_view> lang,
                                      std::string_view question, std::string_view context,
                                      retrieval::EvidenceStatus evidence,
                                      std::optional<std::string_view> hint);

// Sends `request` to `client`, streamed to `sink` when one is given, and adds what it cost to
// `spent`: the usage the service reports, or, for a call that `request.cancel` stopped, the
// token estimate of its prompt (the service was sent it but reports nothing).
Result<providers::ChatCompletion> call_model(const providers::LlmProvider& client,
                                             providers::ChatRequest request,
                                             const providers::TextSink& sink,
                                             std::optional<providers::TokenUsage>& spent);

// The citation check of an answer against the sources it was given.
prompt::citation::CitationCheck check_citations(std::string_view answer,
                                                std::span<const retrieval::SourceCard> sources);

}  // namespace quillmere::services::chat_service
