// The configuration values derived for the language-model client and the chat service.
#include <algorithm>

#include "config/config.hpp"
#include "text/unicode.hpp"

namespace quillmere::config {

bool is_minimax_m3_name(std::string_view model) {
  std::string_view name = text::trim(model);
  return name.starts_with("MiniMax-M3") && !name.starts_with("MiniMax-M3.1");
}

// An explicit setting wins either way; the model name is looked at only when there is none and the
// API style is OpenAI-compatible.
bool Config::disable_thinking() const {
  if (llm_disable_thinking) return *llm_disable_thinking;
  return domain::parse_llm_api_style(llm_api_style) == domain::LlmApiStyle::OpenAiCompatible &&
         llm_model && is_minimax_m3_name(*llm_model);
}

uint32_t Config::answer_max_tokens(domain::QueryIntent intent) const {
  using domain::QueryIntent;
  uint32_t cap = llm_max_tokens;
  switch (intent) {
    case QueryIntent::Fact:
      cap = disable_thinking() ? 512 : 320;
      break;
    case QueryIntent::Evolution:
      cap = 512;
      break;
    case QueryIntent::Comparison:
      cap = 768;
      break;
    case QueryIntent::Opinion:
    case QueryIntent::Summary:
      break;
  }
  // The floor of 64 comes last, so it wins even over a smaller llm_max_tokens. With llm_max_tokens
  // at 400, Comparison gets 400, not 768; Opinion and Summary get the whole limit.
  return std::max<uint32_t>(64, std::min(llm_max_tokens, cap));
}

}  // namespace quillmere::config
