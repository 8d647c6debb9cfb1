// A fake language-model service on 127.0.0.1 (ephemeral port) for tests over real HTTP.
// It answers POSTs to any path ending in "/chat/completions" (OpenAI-compatible) or
// "/messages" (Anthropic style) with scripted replies, plain or streamed as server-sent
// events chunk by chunk, and records every request it receives.
//
//   FakeLlmServer server;
//   server.enqueue(FakeLlmReply::openai_text("Hello [1]"));
//   config.llm_base_url = server.base_url();   // "http://127.0.0.1:<port>"
//   ... call the client ...
//   EXPECT_EQ(server.requests().at(0).json()["model"], "m");
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "providers/provider.hpp"

namespace quillmere::testing {

// One scripted reply.
struct FakeLlmReply {
  int status = 200;
  std::string content_type = "application/json";
  // Pause before the status line goes out (a service that is slow to answer at all).
  std::chrono::milliseconds response_delay{0};
  // Sent whole when `chunks` is empty.
  std::string body;
  // Otherwise each chunk is written and flushed on its own (chunked transfer encoding);
  // `chunk_delay` is the pause between two chunks (a slow or stalling stream).
  std::vector<std::string> chunks;
  std::chrono::milliseconds chunk_delay{0};

  // A 200 reply with a JSON body.
  static FakeLlmReply json(const nlohmann::json& body);
  // A non-streamed answer of either style; `usage` absent means no "usage" member.
  static FakeLlmReply openai_text(std::string_view text, std::string_view model = "fake-model",
                                  std::optional<providers::TokenUsage> usage = std::nullopt);
  static FakeLlmReply anthropic_text(std::string_view text, std::string_view model = "fake-model",
                                     std::optional<providers::TokenUsage> usage = std::nullopt);
  // An error status with a body given verbatim.
  static FakeLlmReply error(int status, std::string body,
                            std::string content_type = "application/json");
  // A 200 "text/event-stream" reply of raw chunks, exactly as given (nothing appended).
  static FakeLlmReply event_stream(std::vector<std::string> chunks,
                                   std::chrono::milliseconds chunk_delay = {});
  // A well-formed OpenAI-compatible stream: one chunk per delta, then a usage chunk when
  // `usage` is set, then "data: [DONE]".
  static FakeLlmReply openai_stream(const std::vector<std::string>& deltas,
                                    std::string_view model = "fake-model",
                                    std::optional<providers::TokenUsage> usage = std::nullopt);
  // A well-formed Anthropic-style stream: message_start (with `model` and the input
  // count), one content_block_delta chunk per delta, message_delta with the output count,
  // message_stop.
  static FakeLlmReply anthropic_stream(const std::vector<std::string>& deltas,
                                       std::string_view model = "fake-model",
                                       std::optional<providers::TokenUsage> usage = std::nullopt);
};

// Event-stream building blocks for hand-made chunks.
// "data: <payload>\n\n"
std::string sse_data(std::string_view payload);
// An OpenAI-compatible chunk event carrying `delta` as choices[0].delta.content.
std::string openai_delta_event(std::string_view delta, std::string_view model = "fake-model");
// An Anthropic content_block_delta event (with its "event:" line) carrying `delta`.
std::string anthropic_delta_event(std::string_view delta);

struct RecordedRequest {
  std::string method;
  std::string path;
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;

  bool has_header(std::string_view name) const;
  // The first value of the header (any case of `name`), or "" when absent.
  std::string header(std::string_view name) const;
  // The body as JSON (a discarded value when it is not JSON).
  nlohmann::json json() const;
};

class FakeLlmServer {
 public:
  using Responder = std::function<FakeLlmReply(const RecordedRequest&)>;

  FakeLlmServer();
  ~FakeLlmServer();
  FakeLlmServer(const FakeLlmServer&) = delete;
  FakeLlmServer& operator=(const FakeLlmServer&) = delete;

  uint16_t port() const { return port_; }
  std::string base_url() const;

  // Replies go out in the order they were queued, one per request.
  void enqueue(FakeLlmReply reply);
  // Answers the requests that find the queue empty. Without a responder such a request
  // gets 500 "fake server: no scripted reply".
  void set_responder(Responder responder);

  // Every request received so far (also those to unknown paths), oldest first.
  std::vector<RecordedRequest> requests() const;
  size_t request_count() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  uint16_t port_ = 0;
};

}  // namespace quillmere::testing
