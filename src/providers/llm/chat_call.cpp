// Sending a chat request and reading the answer, plain and streamed.
#include <fmt/format.h>

#include "providers/llm/charset.hpp"
#include "providers/llm/client.hpp"
#include "providers/llm/log.hpp"
#include "providers/llm/stream.hpp"
#include "providers/llm/think.hpp"
#include "providers/llm/usage.hpp"
#include "text/compact_json.hpp"
#include "text/utf8.hpp"

namespace quillmere::providers::llm {
namespace {

// A redirect such as 302 counts as a failure too, since the HTTP client does not follow it.
bool is_success(long status) {
  return status >= 200 && status <= 299;
}

// Quotes at most 300 leading characters of the body, so a long error page does not swamp the
// message. An empty body leaves nothing after the colon.
std::string http_status_message(long status, std::string_view body) {
  return fmt::format("LLM returned HTTP {}: {}", status_line(status),
                     text::utf8::leading_chars(body, 300));
}

}  // namespace

// A service may echo the key back in an error body; it never leaves the client that way.
Error LlmClient::provider_error(std::string message) const {
  if (api_key_ && api_key_->size() >= 8) {
    // Replaces the leftmost match and searches again from the start until none is left. The length
    // test above also rules out an empty key, which find would match on every pass.
    for (size_t pos; (pos = message.find(*api_key_)) != std::string::npos;)
      message.replace(pos, api_key_->size(), "[redacted]");
  }
  // Logged only after the replacement, so the log and the returned Error carry the same text.
  logger().debug("chat request to {} failed: {}", endpoint(), message);
  return Error::provider(std::move(message));
}

// Reads the whole body, then checks transport, status, JSON syntax and shape in that order, so the
// error names the earliest step that went wrong.
Result<ChatCompletion> LlmClient::chat(ChatRequest request) const {
  const HttpPost post = make_post(request, false);
  logger().debug("POST {} (model {})", post.url, model_);
  std::string body;
  // The status is ignored here because an error body is wanted as well; returning true keeps the
  // transfer going to its end.
  const HttpResponse response = http_->post(post, [&](long, std::string_view chunk) {
    body.append(chunk);
    return true;
  });
  switch (response.failure) {
    case HttpFailure::Build:
      return fail(provider_error(fmt::format(
          "could not build the LLM request for {} (check LLM_BASE_URL and the API key): {}",
          post.url, response.error)));
    case HttpFailure::Send:
      return fail(
          provider_error(fmt::format("LLM request failed ({}): {}", post.url, response.error)));
    case HttpFailure::Read:
      return fail(
          provider_error(fmt::format("could not read the LLM response: {}", response.error)));
    case HttpFailure::Cancelled:
      return fail(provider_error(fmt::format("the LLM request was cancelled ({})", post.url)));
    case HttpFailure::None:
      break;
  }
  // Decoded before the status test, since both the error message and the JSON parser work on the
  // decoded text.
  const std::string text = decode_body(body, response.content_type);
  if (!is_success(response.status))
    return fail(provider_error(http_status_message(response.status, text)));

  nlohmann::json value;
  try {
    // parse throws on malformed text, an empty body included; the catch turns that into a provider
    // error.
    value = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return fail(provider_error(fmt::format("LLM response is not valid JSON: {}", e.what())));
  }
  auto completion = parse_response(value);
  if (completion)
    logger().debug("answer from {} (model {}, {} bytes)", post.url, completion->model,
                   completion->text.size());
  return completion;
}

Result<ChatCompletion> LlmClient::parse_response(const nlohmann::json& response) const {
  const bool anthropic = style_ == LlmApiStyle::Anthropic;
  // The answer text sits at a different path in each style. A missing path or a non-string value
  // there, such as a JSON null, ends in the error below.
  const auto* answer =
      find_pointer(response, anthropic ? "/content/0/text" : "/choices/0/message/content");
  if (!answer || !answer->is_string()) {
    return fail(provider_error(
        (anthropic ? "Anthropic response is missing content[0].text: "
                   : "OpenAI-compatible response is missing choices[0].message.content: ") +
        text::to_compact_json(response)));
  }
  ChatCompletion completion;
  completion.text = strip_think(answer->get_ref<const std::string&>());
  const auto* model = find_pointer(response, "/model");
  completion.model = model && model->is_string() ? model->get<std::string>() : model_;
  // The contains test has to come first: operator[] on a const json object must not be given a
  // missing key.
  if (response.is_object() && response.contains("usage")) {
    const auto& usage = response["usage"];
    completion.usage =
        TokenUsage{token_count(usage, anthropic ? "input_tokens" : "prompt_tokens"),
                   token_count(usage, anthropic ? "output_tokens" : "completion_tokens")};
  }
  return completion;
}

Result<ChatCompletion> LlmClient::chat_stream(ChatRequest request, TextSink sink) const {
  const HttpPost post = make_post(request, true);
  logger().debug("POST {} (model {}, streaming)", post.url, model_);
  StreamState state(model_, style_);
  std::string error_body;
  // Chunks of a non-2xx answer are gathered as error text and do not reach the stream parser.
  // Successful chunks go to state, and the fragments it yields are passed to the sink at once.
  const HttpResponse response = http_->post(post, [&](long status, std::string_view chunk) {
    if (!is_success(status)) {
      error_body.append(chunk);
      return true;
    }
    for (auto& fragment : state.push_chunk(chunk))
      if (sink) sink->send(std::move(fragment));
    // Returning false once the parser is done ends the transfer early, which HttpClient reports as
    // HttpFailure::None.
    return !state.done();
  });
  switch (response.failure) {
    case HttpFailure::Build:
      return fail(provider_error(fmt::format(
          "could not build the LLM streaming request for {} (check LLM_BASE_URL and the API "
          "key): {}",
          post.url, response.error)));
    case HttpFailure::Send:
      return fail(provider_error(
          fmt::format("LLM streaming request failed ({}): {}", post.url, response.error)));
    case HttpFailure::Read:
      // The status outranks the broken body: a 503 whose body breaks off is reported as HTTP 503,
      // not as a stream error.
      if (!is_success(response.status))  // an unreadable error body counts as empty
        return fail(provider_error(http_status_message(response.status, "")));
      return fail(provider_error(fmt::format("could not read the LLM stream: {}", response.error)));
    case HttpFailure::Cancelled:
      return fail(provider_error(fmt::format("the LLM request was cancelled ({})", post.url)));
    case HttpFailure::None:
      break;
  }
  if (!is_success(response.status))
    return fail(provider_error(
        http_status_message(response.status, decode_body(error_body, response.content_type))));
  auto completion = std::move(state).finish();
  logger().debug("streamed answer from {} (model {}, {} bytes)", post.url, completion.model,
                 completion.text.size());
  return completion;
}

}  // namespace quillmere::providers::llm
