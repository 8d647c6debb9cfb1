/*
 * Runs an HTTP server on a loopback port that answers chat requests with scripted replies and
 * keeps what it received. The builders turn text or deltas into JSON bodies or server-sent events
 * in two wire formats. For a chat request the handler records it, takes the front of the queue or
 * else asks the responder, waits out the reply's delay and sends a body or chunks. One mutex
 * guards the queue, the responder and the record, while the atomic `stopping` flag cuts delays
 * short at shutdown.
 */
#include "support/fake_llm_server.hpp"
#include "support/eventually.hpp"

#include <httplib.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include "text/unicode.hpp"

namespace quillmere::testing {
namespace {

using nlohmann::json;

// The caller names the keys because the formats differ: counts of 3 and 5 become `prompt_tokens`
// and `completion_tokens` in one, `input_tokens` and `output_tokens` in the other.
json usage_object(const providers::TokenUsage& usage, const char* prompt, const char* completion) {
  return json{{prompt, usage.prompt_tokens}, {completion, usage.completion_tokens}};
}

std::string event(std::string_view name, const json& data) {
  return "event: " + std::string(name) + "\n" + sse_data(data.dump());
}

}  // namespace

// Within the members of this type, `json` names this function, so they have to spell out
// `nlohmann::json` for the type.
FakeLlmReply FakeLlmReply::json(const nlohmann::json& body) {
  FakeLlmReply reply;
  reply.body = body.dump();
  return reply;
}

FakeLlmReply FakeLlmReply::openai_text(std::string_view text, std::string_view model,
                                       std::optional<providers::TokenUsage> usage) {
  // Brace depth decides the JSON shape: the extra pair around the choice makes `choices` an array
  // with one object.
  nlohmann::json body{{"id", "chatcmpl-fake"},
                      {"object", "chat.completion"},
                      {"model", model},
                      {"choices",
                       {{{"index", 0},
                         {"message", {{"role", "assistant"}, {"content", text}}},
                         {"finish_reason", "stop"}}}}};
  if (usage) body["usage"] = usage_object(*usage, "prompt_tokens", "completion_tokens");
  return json(body);
}

FakeLlmReply FakeLlmReply::anthropic_text(std::string_view text, std::string_view model,
                                          std::optional<providers::TokenUsage> usage) {
  nlohmann::json body{{"id", "msg_fake"},
                      {"type", "message"},
                      {"role", "assistant"},
                      {"model", model},
                      {"content", {{{"type", "text"}, {"text", text}}}},
                      {"stop_reason", "end_turn"}};
  if (usage) body["usage"] = usage_object(*usage, "input_tokens", "output_tokens");
  return json(body);
}

FakeLlmReply FakeLlmReply::error(int status, std::string body, std::string content_type) {
  FakeLlmReply reply;
  reply.status = status;
  reply.body = std::move(body);
  reply.content_type = std::move(content_type);
  return reply;
}

// `serve` recognises a stream by its non-empty `chunks`, so an empty list is sent as an ordinary
// body with this content type.
FakeLlmReply FakeLlmReply::event_stream(std::vector<std::string> chunks,
                                        std::chrono::milliseconds chunk_delay) {
  FakeLlmReply reply;
  reply.content_type = "text/event-stream";
  reply.chunks = std::move(chunks);
  reply.chunk_delay = chunk_delay;
  return reply;
}

FakeLlmReply FakeLlmReply::openai_stream(const std::vector<std::string>& deltas,
                                         std::string_view model,
                                         std::optional<providers::TokenUsage> usage) {
  std::vector<std::string> chunks;
  for (const auto& delta : deltas) chunks.push_back(openai_delta_event(delta, model));
  // The counts travel in an event of their own with an empty `choices` array, after the last delta
  // and before `[DONE]`. Two deltas with usage thus make four chunks.
  if (usage) {
    chunks.push_back(sse_data(
        nlohmann::json{{"model", model},
                       {"choices", nlohmann::json::array()},
                       {"usage", usage_object(*usage, "prompt_tokens", "completion_tokens")}}
            .dump()));
  }
  chunks.push_back(sse_data("[DONE]"));
  return event_stream(std::move(chunks));
}

FakeLlmReply FakeLlmReply::anthropic_stream(const std::vector<std::string>& deltas,
                                            std::string_view model,
                                            std::optional<providers::TokenUsage> usage) {
  // The prompt count goes out in `message_start` and the completion count in `message_delta`.
  // Without `usage`, the first still carries the counts of a default TokenUsage, while the second
  // omits the key.
  const providers::TokenUsage counts = usage.value_or(providers::TokenUsage{});
  std::vector<std::string> chunks;
  chunks.push_back(
      event("message_start",
            {{"type", "message_start"},
             {"message",
              {{"id", "msg_fake"},
               {"type", "message"},
               {"role", "assistant"},
               {"model", model},
               {"content", nlohmann::json::array()},
               {"usage", {{"input_tokens", counts.prompt_tokens}, {"output_tokens", 0}}}}}}));
  chunks.push_back(
      event("content_block_start", {{"type", "content_block_start"},
                                    {"index", 0},
                                    {"content_block", {{"type", "text"}, {"text", ""}}}}));
  // The deltas must lie between the start and stop of content block 0. Two of them give seven
  // events in all.
  for (const auto& delta : deltas) chunks.push_back(anthropic_delta_event(delta));
  chunks.push_back(event("content_block_stop", {{"type", "content_block_stop"}, {"index", 0}}));
  nlohmann::json message_delta{{"type", "message_delta"}, {"delta", {{"stop_reason", "end_turn"}}}};
  if (usage) message_delta["usage"] = {{"output_tokens", counts.completion_tokens}};
  chunks.push_back(event("message_delta", message_delta));
  chunks.push_back(event("message_stop", {{"type", "message_stop"}}));
  return event_stream(std::move(chunks));
}

// The blank line ends the event. `payload` has to be a single line, which `dump()` without an
// indent produces.
std::string sse_data(std::string_view payload) {
  return "data: " + std::string(payload) + "\n\n";
}

std::string openai_delta_event(std::string_view delta, std::string_view model) {
  return sse_data(nlohmann::json{{"id", "chatcmpl-fake"},
                                 {"object", "chat.completion.chunk"},
                                 {"model", model},
                                 {"choices", {{{"index", 0}, {"delta", {{"content", delta}}}}}}}
                      .dump());
}

std::string anthropic_delta_event(std::string_view delta) {
  return event("content_block_delta", {{"type", "content_block_delta"},
                                       {"index", 0},
                                       {"delta", {{"type", "text_delta"}, {"text", delta}}}});
}

bool RecordedRequest::has_header(std::string_view name) const {
  // `serve` stores the names in lower case, so the lookup must convert too; `Content-Type` and
  // `content-type` find the same entry.
  return headers.contains(text::ascii_lowercase(name));
}

std::string RecordedRequest::header(std::string_view name) const {
  auto it = headers.find(text::ascii_lowercase(name));
  return it == headers.end() ? std::string() : it->second;
}

nlohmann::json RecordedRequest::json() const {
  // With exceptions turned off, a malformed body gives a discarded value instead of throwing; test
  // it with `is_discarded()`.
  return nlohmann::json::parse(body, nullptr, false);
}

struct FakeLlmServer::Impl {
  httplib::Server server;
  std::thread listener;
  std::atomic<bool> stopping{false};
  mutable std::mutex mutex;
  std::deque<FakeLlmReply> queue;
  Responder responder;
  std::vector<RecordedRequest> received;

  FakeLlmReply next_reply(const RecordedRequest& request) {
    std::unique_lock lock(mutex);
    // Queued replies go first and serve one request each; the responder is asked once the queue is
    // empty.
    if (!queue.empty()) {
      FakeLlmReply reply = std::move(queue.front());
      queue.pop_front();
      return reply;
    }
    // The responder is copied and the lock released before the call, so that it may itself call
    // `enqueue` or `requests`, which take the same mutex.
    Responder current = responder;
    lock.unlock();
    if (current) return current(request);
    return FakeLlmReply::error(500, "fake server: no scripted reply", "text/plain");
  }

  // Waits in small steps so that stopping the server is never held up by a slow reply.
  bool pause(std::chrono::milliseconds delay) const {
    const auto until = std::chrono::steady_clock::now() + delay;
    // Returns true when the whole delay has passed and false when the server is stopping, which
    // callers take as the sign to give up.
    while (std::chrono::steady_clock::now() < until) {
      if (stopping) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return !stopping;
  }

  void serve(const httplib::Request& http_request, httplib::Response& response) {
    RecordedRequest request{http_request.method, http_request.path, {}, http_request.body};
    for (const auto& [name, value] : http_request.headers)
      request.headers.emplace(text::ascii_lowercase(name), value);
    {
      // Recording comes before the reply is chosen, so a responder that asks for `request_count`
      // finds the current request included.
      std::lock_guard lock(mutex);
      received.push_back(request);
    }
    FakeLlmReply reply = next_reply(request);
    if (!pause(reply.response_delay)) return;
    response.status = reply.status;
    if (reply.chunks.empty()) {
      response.set_content(reply.body, reply.content_type.c_str());
      return;
    }
    // The provider runs after this handler has returned, so the lambda must own the chunks; a
    // reference to `reply` would dangle.
    response.set_chunked_content_provider(
        reply.content_type, [this, chunks = std::move(reply.chunks), delay = reply.chunk_delay](
                                size_t, httplib::DataSink& sink) {
          for (size_t i = 0; i < chunks.size(); ++i) {
            // The delay falls between chunks and not before the first: three chunks 10 ms apart
            // take about 20 ms. Returning false makes the library drop the connection.
            if (i > 0 && !pause(delay)) return false;
            if (!sink.write(chunks[i].data(), chunks[i].size())) return false;
          }
          sink.done();
          return true;
        });
  }
};

FakeLlmServer::FakeLlmServer() : impl_(std::make_unique<Impl>()) {
  auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    impl_->serve(request, response);
  };
  // The leading `.*` accepts whatever base path a client is set up with, such as `/v1/messages`.
  impl_->server.Post(R"(.*/(chat/completions|messages))", handler);
  impl_->server.set_tcp_nodelay(true);
  // Runs ahead of the routes, so requests to other endpoints are recorded too, though with empty
  // headers. They get a 404 without using up a scripted reply.
  impl_->server.set_pre_routing_handler([this](const httplib::Request& request,
                                               httplib::Response& response) {
    const bool known = request.method == "POST" && (request.path.ends_with("/chat/completions") ||
                                                    request.path.ends_with("/messages"));
    if (known) return httplib::Server::HandlerResponse::Unhandled;
    std::lock_guard lock(impl_->mutex);
    impl_->received.push_back({request.method, request.path, {}, request.body});
    response.status = 404;
    response.set_content("fake server: unknown endpoint " + request.path, "text/plain");
    return httplib::Server::HandlerResponse::Handled;
  });
  // The system picks a free port, so servers in parallel tests do not collide. Binding before the
  // thread starts means that `port_` is known once the constructor returns.
  const int port = impl_->server.bind_to_any_port("127.0.0.1");
  if (port <= 0) throw std::runtime_error("fake language-model server: could not bind 127.0.0.1");
  port_ = static_cast<uint16_t>(port);
  impl_->listener = std::thread([this] { impl_->server.listen_after_bind(); });
  if (!eventually([this] { return impl_->server.is_running(); }))
    throw std::runtime_error("fake language-model server: the listener did not start");
}

FakeLlmServer::~FakeLlmServer() {
  // The flag must be set before the join: a handler in the middle of a long delay would otherwise
  // hold up the shutdown until that delay ended.
  impl_->stopping = true;
  impl_->server.stop();
  if (impl_->listener.joinable()) impl_->listener.join();
}

std::string FakeLlmServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void FakeLlmServer::enqueue(FakeLlmReply reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->queue.push_back(std::move(reply));
}

void FakeLlmServer::set_responder(Responder responder) {
  std::lock_guard lock(impl_->mutex);
  impl_->responder = std::move(responder);
}

// Returns a copy made under the lock, so a test can inspect it while the server goes on recording.
std::vector<RecordedRequest> FakeLlmServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->received;
}

size_t FakeLlmServer::request_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->received.size();
}

}  // namespace quillmere::testing
