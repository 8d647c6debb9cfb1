/*
 * Builds the retrieval and chat requests, runs the model call and keeps account of its time and
 * tokens, so that the first answer and the whole-document retry do these steps alike. Token use
 * gathers in an optional owned by the caller: it stays empty until a call has something to count,
 * and later calls add to it.
 */
#include "services/chat_service/answer_steps.hpp"

#include "config/config.hpp"
#include "prompt/system_prompt.hpp"
#include "prompt/user_message.hpp"
#include "text/token_estimate.hpp"

namespace quillmere::services::chat_service {

uint64_t elapsed_ms(Clock::time_point start) {
  // The clock is steady, so an earlier `start` never gives a negative count, which the cast would
  // turn into a huge one.
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

retrieval::RetrievalRequest retrieval_request(const AskOptions& options, bool allow_retry) {
  retrieval::RetrievalRequest request;
  request.limit = options.limit;
  request.allow_retry = allow_retry;
  request.prefer_opinion = options.prefer_opinion;
  request.time_decay = options.time_decay;
  request.mode = domain::RetrievalMode::Hybrid;
  request.view = options.view;
  return request;
}

providers::ChatRequest answer_request(const config::Config& config, retrieval::QueryIntent intent,
                                      std::optional<std::string_view> lang,
                                      std::string_view question, std::string_view context,
                                      retrieval::EvidenceStatus evidence,
                                      std::optional<std::string_view> hint) {
  providers::ChatRequest request;
  request.system = prompt::system_prompt_with_language(intent, lang);
  request.messages.push_back(
      providers::LlmMessage::user(prompt::user_message(question, context, evidence, hint)));
  request.max_tokens = config.answer_max_tokens(intent);
  request.temperature = config.llm_temperature;
  return request;
}

namespace {

uint32_t saturated_u32(size_t n) {
  return n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n);
}

providers::TokenUsage prompt_estimate(const providers::ChatRequest& request) {
  // A missing system prompt counts as 0. The completion side stays 0 because the estimate stands
  // for a call that returned no text.
  size_t tokens = request.system ? text::estimate_tokens(*request.system) : 0;
  for (const auto& message : request.messages) tokens += text::estimate_tokens(message.content);
  return providers::TokenUsage{saturated_u32(tokens), 0};
}

void add_usage(std::optional<providers::TokenUsage>& total, const providers::TokenUsage& more) {
  providers::TokenUsage sum = total.value_or(providers::TokenUsage{});
  // Widened to size_t before adding, so the sum can pass the 32-bit range and be clamped: with a
  // 64-bit size_t, 4294967290 + 10 gives 4294967295 instead of wrapping to 4.
  sum.prompt_tokens = saturated_u32(size_t{sum.prompt_tokens} + more.prompt_tokens);
  sum.completion_tokens = saturated_u32(size_t{sum.completion_tokens} + more.completion_tokens);
  total = sum;
}

}  // namespace

Result<providers::ChatCompletion> call_model(const providers::LlmProvider& client,
                                             providers::ChatRequest request,
                                             const providers::TextSink& sink,
                                             std::optional<providers::TokenUsage>& spent) {
  // Copied out because `request` is moved into the call, and the token is needed again after it.
  const std::stop_token cancel = request.cancel;
  if (cancel.stop_requested()) return fail(cancelled_error());
  std::optional<providers::TokenUsage> sent;
  // The estimate also has to precede the move. A token that can never be stopped skips the work.
  if (cancel.stop_possible()) sent = prompt_estimate(request);
  auto completion =
      sink ? client.chat_stream(std::move(request), sink) : client.chat(std::move(request));
  if (completion && completion->usage) add_usage(spent, *completion->usage);
  // A call that failed without a stop request adds nothing, as does a completion that reports no
  // usage.
  if (!completion && sent && cancel.stop_requested()) add_usage(spent, *sent);
  return completion;
}

prompt::citation::CitationCheck check_citations(std::string_view answer,
                                                std::span<const retrieval::SourceCard> sources) {
  std::vector<prompt::citation::SourceRef> refs;
  refs.reserve(sources.size());
  for (const auto& source : sources) refs.push_back({source.source_id, source.chunk_id});
  return prompt::citation::validate_citations(answer, refs);
}

}  // namespace quillmere::services::chat_service
