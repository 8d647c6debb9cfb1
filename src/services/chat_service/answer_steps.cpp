#include "services/chat_service/answer_steps.hpp"

#include "config/config.hpp"
#include "prompt/system_prompt.hpp"
#include "prompt/user_message.hpp"

namespace quillmere::services::chat_service {

uint64_t elapsed_ms(Clock::time_point start) {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

retrieval::RetrievalRequest retrieval_request(const AskOptions& options, bool allow_retry) {
  retrieval::RetrievalRequest request;
  request.limit = options.final_k;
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

prompt::citation::CitationCheck check_citations(std::string_view answer,
                                                std::span<const retrieval::SourceCard> sources) {
  std::vector<prompt::citation::SourceRef> refs;
  refs.reserve(sources.size());
  for (const auto& source : sources) refs.push_back({source.source_id, source.chunk_id});
  return prompt::citation::validate_citations(answer, refs);
}

}  // namespace quillmere::services::chat_service
