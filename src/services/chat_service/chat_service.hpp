// The chat service: answers one question from the knowledge base. It retrieves (with a
// second hop on weak evidence and a semantic retry on none), refuses without evidence,
// returns the retrieval results alone without a model, and otherwise asks the model,
// checks the answer's citations and may retry once with the whole document of the best hit.
// It writes nothing: the engine stores session messages.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "domain/enums.hpp"
#include "error.hpp"
#include "prompt/citation.hpp"
#include "providers/provider.hpp"
#include "retrieval/outcome.hpp"
#include "retrieval/planner/intent.hpp"
#include "retrieval/planner/plan.hpp"
#include "retrieval/source_card.hpp"
#include "retrieval/two_hop/second_hop.hpp"
#include "storage/sqlite/pool.hpp"

namespace quillmere::config {
struct Config;
}

namespace quillmere::services::chat_service {

// The per-question options.
struct AskOptions {
  std::optional<size_t> limit = std::nullopt;  // the limit of every retrieval; FINAL_K when absent
  std::optional<std::string> lang =
      std::nullopt;  // "en" (any ASCII case) means English, else Chinese
  // When set, the model call streams and every visible fragment is sent here as it arrives
  // (before the citation check). The chat service never closes it.
  providers::TextSink stream_sink = nullptr;
  bool relaxed = false;  // a question without evidence still goes to the model when it has sources
  std::optional<bool> prefer_opinion = std::nullopt;  // overrides PREFER_OPINION
  std::optional<bool> time_decay = std::nullopt;      // overrides TIME_DECAY_ENABLED
  domain::Collection view = domain::Collection::All;
  // A stop request ends the question early: a model call in flight is aborted (what it cost
  // is still counted in the answer's usage), and no further call is made.
  std::stop_token cancel = {};
};

// The error of a question whose stop was requested before its model call: an Invalid error
// with this text, whose reason is ErrorReason::Cancelled.
inline constexpr std::string_view kCancelledMessage = "the question was cancelled";
inline Error cancelled_error() {
  return Error::invalid(std::string(kCancelledMessage)).because(ErrorReason::Cancelled);
}

enum class AnswerKind : uint8_t {
  Answered,       // the model answered
  Refused,        // the evidence gate refused; the answer is the refusal sentence
  RetrievalOnly,  // no model client: retrieval results only
  LlmError,       // the model call failed: retrieval results only
};

// "answered", "refused", "retrieval_only", "llm_error"
std::string_view to_string(AnswerKind kind);

struct ChatAnswer {
  AnswerKind kind = AnswerKind::RetrievalOnly;
  // The grade the answer rests on; WeakEvidence when a relaxed question went to the model
  // without evidence.
  retrieval::EvidenceStatus status = retrieval::EvidenceStatus::NoEvidence;
  std::string question;  // as asked
  // After the citation check, or the refusal sentence; empty for RetrievalOnly and LlmError.
  std::string answer;
  retrieval::RetrievalPlan plan;
  std::vector<retrieval::SourceCard> sources;
  std::string context;                               // the evidence text the sources number
  std::vector<prompt::citation::CitedSource> cited;  // empty unless Answered
  std::vector<std::string> invalid_citations;        // removed markers; empty unless Answered
  // Source ids the answer does not cite (all of them without a model answer); empty after a
  // refusal.
  std::vector<std::string> uncited;
  retrieval::RetrievalCounters counters;
  std::optional<std::string> llm_provider;  // provider_name of the client used
  std::optional<std::string> llm_model;
  std::optional<std::string> degrade_reason;  // RetrievalOnly and LlmError
  std::optional<std::string> error;           // LlmError: the call's error text
  std::optional<providers::TokenUsage> usage;
  uint64_t retrieval_ms = 0;       // from the start to the end of retrieval with its second hop
  uint64_t embed_ms = 0;           // 0 here; the engine sets it
  std::optional<uint64_t> llm_ms;  // the model call(s); absent without a call
};

// What answering reads and calls. The pool and the configuration are borrowed for the call.
struct ChatParts {
  const storage::sqlite::DbPool& pool;
  const config::Config& config;
  retrieval::two_hop::RetrievalPass retrieve;  // retrieval::two_hop::retrieval_pass of the stores
  providers::LlmProviderPtr main_llm;          // null when not configured
  providers::LlmProviderPtr fast_llm;          // null when not configured
  providers::EmbeddingProviderPtr embedder;    // for the second hop and the semantic retry
};

// Fails only when there is no main client and the configuration recorded a credential
// error (Config error with that text), or when retrieval with its second hop fails. A
// refusal, a missing model and a failed model call are answers.
Result<ChatAnswer> ask(const ChatParts& parts, std::string_view question,
                       std::span<const float> embedding, const AskOptions& options);

// When the outcome has no evidence, AUTO_RETRY_ENABLED is on and an embedder is given:
// embeds the question's keyword query and retrieves with it (hybrid, no further retry); an
// outcome with evidence replaces `outcome`, its retried query set. Never fails.
retrieval::RetrievalOutcome semantic_retry(const ChatParts& parts, std::string_view question,
                                           std::string_view retrieval_query,
                                           retrieval::RetrievalOutcome outcome,
                                           const AskOptions& options);

// What the first answer was asked and answered with, for the whole-document retry.
struct FirstAnswer {
  const providers::LlmProvider& client;
  retrieval::QueryIntent intent;
  std::optional<std::string_view> lang;
  std::string_view question;
  std::optional<std::string_view> hint;
  std::stop_token cancel;
};

// Asks again with the evidence of the best hit's whole document (its first 40 active chunks
// in text order, a budget of at least 12000 tokens) when that adds sources. The second
// answer replaces `check` and the answer's sources and context and adds to its llm_ms,
// unless it also says the evidence is insufficient without citing more sources; its tokens
// count in the answer's usage either way. Never fails.
void whole_document_retry(const ChatParts& parts, const retrieval::RetrievalOutcome& outcome,
                          const FirstAnswer& first, prompt::citation::CitationCheck& check,
                          ChatAnswer& answer);

// Source path (bytes) first, then start offset (absent first).
bool source_order_less(const retrieval::SearchHit& a, const retrieval::SearchHit& b);

// INFO "语义重试命中：{} → {}（{}）" and WARN "语义重试失败（忽略）: {}".
void trace_semantic_retry_hit(std::string_view question, std::string_view retry_query,
                              std::string_view grade);
void trace_semantic_retry_failed(std::string_view error);

}  // namespace quillmere::services::chat_service
