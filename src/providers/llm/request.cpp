// What the client sends: endpoint, headers and the JSON body of both styles.
#include "providers/llm/client.hpp"
#include "providers/llm/usage.hpp"
#include "text/compact_json.hpp"
#include "text/unicode.hpp"

namespace quillmere::providers::llm {
namespace {

using nlohmann::json;

json message_object(const LlmMessage& message) {
  return json{{"content", message.content}, {"role", message.role}};
}

// The f32 widened to double, so 0.2f goes out as 0.20000000298023224.
json temperature_value(float temperature) {
  return static_cast<double>(temperature);
}

}  // namespace

json anthropic_messages(const std::vector<LlmMessage>& messages) {
  json out = json::array();
  for (const auto& message : messages)
    if (message.role != "system") out.push_back(message_object(message));
  return out;
}

// build() strips trailing slashes from base_url_, so the two parts join with a single slash.
std::string LlmClient::endpoint() const {
  return base_url_ + (style_ == LlmApiStyle::Anthropic ? "/messages" : "/chat/completions");
}

std::vector<HttpHeader> LlmClient::headers() const {
  std::vector<HttpHeader> headers{{"Content-Type", "application/json"}};
  if (style_ == LlmApiStyle::Anthropic) {
    headers.push_back({"anthropic-version", "2023-06-01"});
    // Without a key the value is empty, and HttpClient still sends the header with nothing after
    // the colon.
    headers.push_back({"x-api-key", api_key_.value_or("")});
  } else {
    // Without a key the header still goes out, as Bearer not-needed.
    headers.push_back({"Authorization", "Bearer " + api_key_.value_or("not-needed")});
  }
  return headers;
}

json LlmClient::base_body(const ChatRequest& request) const {
  json body = json::object();  // members come out in byte order of their names
  if (style_ == LlmApiStyle::Anthropic) {
    // The Anthropic messages API requires max_tokens, so 2048 fills in for an unset limit; the
    // other style leaves the member out.
    body["max_tokens"] = request.max_tokens.value_or(2048);
    body["messages"] = anthropic_messages(request.messages);
    if (request.system) body["system"] = *request.system;
  } else {
    if (request.max_tokens) body["max_tokens"] = *request.max_tokens;
    json messages = json::array();
    // The system prompt goes ahead of the conversation. Messages whose own role is system are kept
    // in this style, unlike in anthropic_messages.
    if (request.system) messages.push_back(message_object({"system", *request.system}));
    for (const auto& message : request.messages) messages.push_back(message_object(message));
    body["messages"] = std::move(messages);
    body["stream"] = false;
  }
  body["model"] = model_;
  body["temperature"] = temperature_value(request.temperature);
  return body;
}

// Looks for the name anywhere in the base URL, path included, ignoring ASCII case.
bool LlmClient::is_minimax_endpoint() const {
  return style_ == LlmApiStyle::OpenAiCompatible &&
         text::ascii_lowercase(base_url_).find("minimax") != std::string::npos;
}

json LlmClient::request_body(const ChatRequest& request, bool stream) const {
  json body = base_body(request);
  const bool minimax = is_minimax_endpoint();
  if (stream) {
    // Overwrites the false that base_body sets for the OpenAI-compatible style and adds the member
    // for Anthropic, whose plain requests carry none.
    body["stream"] = true;
    if (minimax) body["stream_options"] = json{{"include_usage", true}};
  }
  // All three conditions must hold, so an M3 model behind another endpoint gets no thinking member
  // even with the setting on.
  if (minimax && disable_thinking_ && config::is_minimax_m3_name(model_))
    body["thinking"] = json{{"type", "disabled"}};
  return body;
}

HttpPost LlmClient::make_post(const ChatRequest& request, bool stream) const {
  return HttpPost{endpoint(), headers(), text::to_compact_json(request_body(request, stream)),
                  request.cancel};
}

}  // namespace quillmere::providers::llm
