// Building a client from the engine configuration.
#include "providers/llm/client.hpp"

#include <fmt/format.h>

#include "providers/llm/log.hpp"
#include "providers/llm/url.hpp"
#include "text/unicode.hpp"

namespace quillmere::providers::llm {
namespace {

constexpr std::string_view kUnusableKeyMessage =
    "the API key cannot be used as an HTTP header (it contains NUL bytes, newlines, or other "
    "control characters). This usually means the key was written by another tool as "
    "UTF-16 and read as UTF-8. Re-save the key in Settings -> Model, or delete "
    "\"quillmere:llm_api_key\" in the keyring (Secret Service; Seahorse shows it) and enter it "
    "again";

// Compares bytes as unsigned char, so UTF-8 bytes from 0x80 up pass instead of counting as
// negative numbers. Tab is the one control character let through; a newline, a NUL or 0x7F
// anywhere fails the whole value.
bool usable_as_header_value(std::string_view value) {
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

// Any setting that does not parse as Anthropic selects the OpenAI-compatible style, so an
// unrecognised value is no error here.
LlmApiStyle style_of(const config::Config& config) {
  return domain::parse_llm_api_style(config.llm_api_style) == LlmApiStyle::Anthropic
             ? LlmApiStyle::Anthropic
             : LlmApiStyle::OpenAiCompatible;
}

}  // namespace

// A null client is a successful result, so callers have to test the pointer as well as the Result.
// A recorded key error is reported first, even when no URL or model is set.
Result<std::shared_ptr<LlmClient>> LlmClient::from_config(const config::Config& config) {
  if (config.llm_api_key_error) return fail(Error::config(*config.llm_api_key_error));
  if (!config.llm_base_url || !config.llm_model) return nullptr;
  return build(config, *config.llm_model, false);
}

Result<std::shared_ptr<LlmClient>> LlmClient::fast_from_config(const config::Config& config) {
  if (config.llm_api_key_error) return fail(Error::config(*config.llm_api_key_error));
  if (!config.llm_fast_model || text::is_blank(*config.llm_fast_model) || !config.llm_base_url)
    return nullptr;
  return build(config, std::string(text::trim(*config.llm_fast_model)), true);
}

// Both callers make sure llm_base_url is set before coming here, because it is dereferenced
// without a test.
Result<std::shared_ptr<LlmClient>> LlmClient::build(const config::Config& config, std::string model,
                                                    bool fast_model) {
  const LlmApiStyle style = style_of(config);

  // endpoint() appends a path that starts with a slash, so trailing slashes are removed: a value
  // ending in /v1// ends in /v1 afterwards. A value of nothing but slashes becomes empty and is
  // rejected.
  std::string base_url(text::trim(*config.llm_base_url));
  while (!base_url.empty() && base_url.back() == '/') base_url.pop_back();
  if (base_url.empty()) return fail(Error::config("LLM_BASE_URL must not be empty"));

  auto parsed = parse_url(base_url);
  if (!parsed)
    return fail(Error::config(fmt::format("LLM_BASE_URL is not a valid URL ({}): {}", base_url,
                                          parsed.error().message())));
  if (parsed->scheme != "http" && parsed->scheme != "https")
    return fail(Error::config(fmt::format("LLM_BASE_URL must use http:// or https:// (got {}): {}",
                                          parsed->scheme, base_url)));

  if (config.llm_api_key) {
    // Checks the key in the form headers() will send it, so an unusable one fails here and not at
    // the first request.
    const std::string header_value =
        style == LlmApiStyle::Anthropic ? *config.llm_api_key : "Bearer " + *config.llm_api_key;
    if (!usable_as_header_value(header_value))
      return fail(Error::config(std::string(kUnusableKeyMessage)));
  }

  auto http = HttpClient::create(std::chrono::seconds(config.llm_timeout_secs));
  if (!http) return fail(http.error());

  // The main model takes the configured setting as it is. The fast model also needs the
  // OpenAI-compatible style and a name that is_minimax_m3_name accepts; request_body applies its
  // own endpoint and model tests on top.
  const bool disable_thinking = fast_model ? style == LlmApiStyle::OpenAiCompatible &&
                                                 config.disable_thinking() &&
                                                 config::is_minimax_m3_name(model)
                                           : config.disable_thinking();

  logger().debug("language-model client ready: {} style, endpoint {}, model {}",
                 domain::to_string(style), base_url, model);
  // The constructor is private, so make_shared cannot reach it and the object is created with new.
  return std::shared_ptr<LlmClient>(new LlmClient(std::move(base_url), std::move(model),
                                                  config.llm_api_key, std::move(*http), style,
                                                  disable_thinking));
}

std::string_view LlmClient::provider_name() const {
  return style_ == LlmApiStyle::Anthropic ? "anthropic-compatible" : "openai-compatible";
}

}  // namespace quillmere::providers::llm
