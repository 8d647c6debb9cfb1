// The two provider interfaces that separate the system from its models, and the
// records that travel through a chat call.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "async/channel.hpp"
#include "error.hpp"

namespace quillmere::providers {

using Embedding = std::vector<float>;

class EmbeddingProvider {
 public:
  virtual ~EmbeddingProvider() = default;
  virtual std::string_view model_name() const = 0;
  virtual size_t dim() const = 0;
  // One vector of dim() floats per text, in input order. Empty in, empty out.
  // Errors are of kind Provider.
  virtual Result<std::vector<Embedding>> embed(const std::vector<std::string>& texts) const = 0;
};

struct LlmMessage {
  std::string role;
  std::string content;

  static LlmMessage user(std::string text) { return {"user", std::move(text)}; }
};

struct ChatRequest {
  std::vector<LlmMessage> messages;
  std::optional<std::string> system;
  std::optional<uint32_t> max_tokens;
  float temperature = 0.0f;
  // A stop request aborts the call, also while its response is awaited; it then fails.
  std::stop_token cancel;
};

struct TokenUsage {
  uint32_t prompt_tokens = 0;
  uint32_t completion_tokens = 0;
  bool operator==(const TokenUsage&) const = default;
};

struct ChatCompletion {
  std::string text;
  std::string model;
  std::optional<TokenUsage> usage;
};

// Receives the visible fragments of a streamed answer; sending never blocks.
using TextSink = async::ChannelPtr<std::string>;

class LlmProvider {
 public:
  virtual ~LlmProvider() = default;
  // "openai-compatible" or "anthropic-compatible".
  virtual std::string_view provider_name() const = 0;
  virtual std::string_view model() const = 0;
  virtual Result<ChatCompletion> chat(ChatRequest request) const = 0;
  // Streams; each visible fragment goes to `sink` as soon as it is decoded. A null `sink`
  // or a closed receiver discards the fragments; fragments sent stay sent if the call fails.
  virtual Result<ChatCompletion> chat_stream(ChatRequest request, TextSink sink) const = 0;
};

using EmbeddingProviderPtr = std::shared_ptr<const EmbeddingProvider>;
using LlmProviderPtr = std::shared_ptr<const LlmProvider>;

}  // namespace quillmere::providers
