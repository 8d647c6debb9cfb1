// The per-call reader of a streamed answer: server-sent event lines in, visible
// fragments out, and the final completion at the end.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/enums.hpp"
#include "providers/llm/think.hpp"
#include "providers/provider.hpp"

namespace quillmere::providers::llm {

class StreamState {
 public:
  StreamState(std::string fallback_model, domain::LlmApiStyle style)
      : fallback_model_(std::move(fallback_model)), style_(style) {}

  // Feeds received bytes; returns the visible fragments they release, in order. Lines are
  // cut on bytes before decoding; an unterminated line waits for the next chunk. Stops
  // at a "[DONE]" payload, after which nothing more is read.
  std::vector<std::string> push_chunk(std::string_view bytes);

  bool done() const { return done_; }

  // The answer from everything received (think blocks removed, trimmed), the first model
  // an event named (else the fallback) and the accumulated usage.
  ChatCompletion finish() &&;

 private:
  void read_event(std::string_view payload, std::vector<std::string>& fragments);

  std::string fallback_model_;
  std::string line_buffer_;
  std::string raw_text_;
  ThinkFilter think_;
  std::optional<std::string> model_;
  std::optional<TokenUsage> usage_;
  domain::LlmApiStyle style_;
  bool done_ = false;
};

}  // namespace quillmere::providers::llm
