// The language-model client: one type for both wire styles (OpenAI-compatible chat
// completions and Anthropic-style messages), plain and streamed.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "domain/enums.hpp"
#include "error.hpp"
#include "providers/llm/http_client.hpp"
#include "providers/provider.hpp"

namespace quillmere::providers::llm {

using domain::LlmApiStyle;

class LlmClient final : public LlmProvider {
 public:
  // The main client, or nullptr when the base URL or the model is not configured. Fails
  // with a Config error for a recorded key-reading failure, an unusable base URL or key,
  // and with a Provider error when the HTTP client cannot be created.
  static Result<std::shared_ptr<LlmClient>> from_config(const config::Config& config);
  // The same for `llm_fast_model` (trimmed) with the main endpoint, key, style and time-out;
  // nullptr when the fast model is absent or blank, or no base URL is configured.
  static Result<std::shared_ptr<LlmClient>> fast_from_config(const config::Config& config);

  std::string_view provider_name() const override;
  std::string_view model() const override { return model_; }
  Result<ChatCompletion> chat(ChatRequest request) const override;
  Result<ChatCompletion> chat_stream(ChatRequest request, TextSink sink) const override;

  LlmApiStyle style() const { return style_; }
  const std::string& base_url() const { return base_url_; }
  bool disable_thinking() const { return disable_thinking_; }

  // The request as it goes on the wire.
  std::string endpoint() const;
  std::vector<HttpHeader> headers() const;
  nlohmann::json base_body(const ChatRequest& request) const;
  nlohmann::json request_body(const ChatRequest& request, bool stream) const;

  // Reads a non-streamed response of this client's style.
  Result<ChatCompletion> parse_response(const nlohmann::json& response) const;

 private:
  LlmClient(std::string base_url, std::string model, std::optional<std::string> api_key,
            std::shared_ptr<HttpClient> http, LlmApiStyle style, bool disable_thinking)
      : base_url_(std::move(base_url)),
        model_(std::move(model)),
        api_key_(std::move(api_key)),
        http_(std::move(http)),
        style_(style),
        disable_thinking_(disable_thinking) {}

  static Result<std::shared_ptr<LlmClient>> build(const config::Config& config, std::string model,
                                                  bool fast_model);
  bool is_minimax_endpoint() const;
  Error provider_error(std::string message) const;
  HttpPost make_post(const ChatRequest& request, bool stream) const;

  std::string base_url_;
  std::string model_;
  std::optional<std::string> api_key_;
  std::shared_ptr<HttpClient> http_;
  LlmApiStyle style_;
  bool disable_thinking_;
};

// The conversation for the Anthropic style: every message except those whose role is
// exactly "system", as {"content", "role"} objects.
nlohmann::json anthropic_messages(const std::vector<LlmMessage>& messages);

}  // namespace quillmere::providers::llm
