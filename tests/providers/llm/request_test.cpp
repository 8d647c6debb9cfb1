/*
 * Pins down what an LlmClient puts on the wire: body text, headers and endpoint, in both API
 * styles. Two helpers do the setup: one builds a client through from_config, so trimming and style
 * rules apply as they do elsewhere, and one builds a conversation containing every role the tests
 * need. The bodies are compared as dumped text, which makes field order and number formatting part
 * of the check. The extra MiniMax fields depend on style, host, model name and the thinking
 * setting together.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config.hpp"
#include "providers/llm/client.hpp"

namespace quillmere::providers::llm {
namespace {

// The result is unwrapped without a check, so callers must pass settings that from_config accepts.
// Leaving disable_thinking at nullopt lets the model name decide, while true or false overrides
// it.
std::shared_ptr<LlmClient> client(std::string style,
                                  std::string base_url = "https://api.example.com/v1",
                                  std::string model = "m",
                                  std::optional<bool> disable_thinking = std::nullopt,
                                  std::optional<std::string> key = std::nullopt) {
  auto config = config::Config::defaults();
  config.llm_base_url = std::move(base_url);
  config.llm_model = std::move(model);
  config.llm_api_style = std::move(style);
  config.llm_disable_thinking = disable_thinking;
  config.llm_api_key = std::move(key);
  return LlmClient::from_config(config).value();
}

// The history carries a system message of its own next to the separate system field, which shows
// how each style treats the two. OpenAI style sends both, the field first. Anthropic style sends
// the field at the top level and drops the inline message, even when the field is unset.
ChatRequest request(std::optional<std::string> system, std::optional<uint32_t> max_tokens) {
  ChatRequest r;
  r.messages = {
      {"system", "inline system"}, LlmMessage::user("question"), {"assistant", "a"}, {"tool", "t"}};
  r.system = std::move(system);
  r.max_tokens = max_tokens;
  r.temperature = 0.2f;
  return r;
}

TEST(RequestBody, ExactWireTextOfBothStyles) {
  struct Case {
    const char* name;
    std::shared_ptr<LlmClient> client;
    ChatRequest request;
    bool stream;
    std::string expected;
  };
  // These fragments have no enclosing brackets, so a row can put another message in front. Keys
  // stand in alphabetical order at each level, as in the dumped body, so a new field has to be
  // added to the expected text at its sorted place.
  const std::string conversation =
      R"({"content":"inline system","role":"system"},{"content":"question","role":"user"},)"
      R"({"content":"a","role":"assistant"},{"content":"t","role":"tool"})";
  const std::string without_system =
      R"({"content":"question","role":"user"},{"content":"a","role":"assistant"},)"
      R"({"content":"t","role":"tool"})";
  // Without a cap, OpenAI style leaves max_tokens out and Anthropic style sends 2048. Anthropic
  // style also omits "stream" when it is false. "stream_options" needs the OpenAI style, a MiniMax
  // host in any letter case, and streaming. "thinking" needs the OpenAI style, a MiniMax host, an
  // M3 name and thinking switched off. The last rows each break one of these conditions: the M3.1
  // name, the setting, the style and finally the host.
  const std::vector<Case> cases = {
      {"openai with system and cap", client("openai"), request("sys", 320), false,
       R"({"max_tokens":320,"messages":[{"content":"sys","role":"system"},)" + conversation +
           R"(],"model":"m","stream":false,"temperature":0.20000000298023224})"},
      {"openai bare", client("openai"), request(std::nullopt, std::nullopt), false,
       R"({"messages":[)" + conversation +
           R"(],"model":"m","stream":false,"temperature":0.20000000298023224})"},
      {"openai streaming", client("openai"), request(std::nullopt, 64), true,
       R"({"max_tokens":64,"messages":[)" + conversation +
           R"(],"model":"m","stream":true,"temperature":0.20000000298023224})"},
      {"anthropic with system", client("anthropic"), request("sys", 512), false,
       R"({"max_tokens":512,"messages":[)" + without_system +
           R"(],"model":"m","system":"sys","temperature":0.20000000298023224})"},
      {"anthropic default cap, streaming", client("anthropic"), request(std::nullopt, std::nullopt),
       true,
       R"({"max_tokens":2048,"messages":[)" + without_system +
           R"(],"model":"m","stream":true,"temperature":0.20000000298023224})"},
      {"minimax M3 streaming", client("openai", "https://api.MiniMax.chat/v1", "MiniMax-M3"),
       request(std::nullopt, 100), true,
       R"({"max_tokens":100,"messages":[)" + conversation +
           R"(],"model":"MiniMax-M3","stream":true,"stream_options":{"include_usage":true},)"
           R"("temperature":0.20000000298023224,"thinking":{"type":"disabled"}})"},
      {"minimax M3 plain", client("openai", "https://api.minimax.chat/v1", "MiniMax-M3"),
       request(std::nullopt, 100), false,
       R"({"max_tokens":100,"messages":[)" + conversation +
           R"(],"model":"MiniMax-M3","stream":false,"temperature":0.20000000298023224,)"
           R"("thinking":{"type":"disabled"}})"},
      {"minimax M3.1 never switches thinking off",
       client("openai", "https://api.minimax.chat/v1", "MiniMax-M3.1", true),
       request(std::nullopt, 100), true,
       R"({"max_tokens":100,"messages":[)" + conversation +
           R"(],"model":"MiniMax-M3.1","stream":true,"stream_options":{"include_usage":true},)"
           R"("temperature":0.20000000298023224})"},
      {"minimax with thinking left on",
       client("openai", "https://api.minimax.chat/v1", "MiniMax-M3", false),
       request(std::nullopt, 100), false,
       R"({"max_tokens":100,"messages":[)" + conversation +
           R"(],"model":"MiniMax-M3","stream":false,"temperature":0.20000000298023224})"},
      {"anthropic style on a minimax endpoint",
       client("anthropic", "https://api.MINIMAX.chat/anthropic", "MiniMax-M3", true),
       request(std::nullopt, 100), true,
       R"({"max_tokens":100,"messages":[)" + without_system +
           R"(],"model":"MiniMax-M3","stream":true,"temperature":0.20000000298023224})"},
      {"thinking off elsewhere sends nothing",
       client("openai", "https://api.example.com", "MiniMax-M3", true), request(std::nullopt, 100),
       false,
       R"({"max_tokens":100,"messages":[)" + conversation +
           R"(],"model":"MiniMax-M3","stream":false,"temperature":0.20000000298023224})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.client->request_body(c.request, c.stream).dump(), c.expected) << c.name;
  }
}

// The temperature is a float but is written as a double, so the digits the float really holds
// become visible: 0.7f is sent as 0.699999988079071. Whole values keep their ".0" and so stay
// floating-point numbers in the JSON.
TEST(RequestBody, TemperatureIsTheWidenedFloat) {
  ChatRequest r;
  for (auto [value, text] :
       std::vector<std::pair<float, std::string>>{{0.0f, "0.0"},
                                                  {1.0f, "1.0"},
                                                  {0.7f, "0.699999988079071"},
                                                  {0.1f, "0.10000000149011612"}}) {
    r.temperature = value;
    EXPECT_EQ(client("openai")->base_body(r)["temperature"].dump(), text);
  }
}

TEST(RequestHeaders, ByStyleWithAndWithoutKey) {
  // A map makes the comparison independent of the order of the headers. It would also hide a
  // repeated name, because the last value overwrites the earlier ones.
  auto header_map = [](const std::shared_ptr<LlmClient>& c) {
    std::map<std::string, std::string> map;
    for (const auto& header : c->headers()) map[header.name] = header.value;
    return map;
  };
  using Map = std::map<std::string, std::string>;
  // Without a key the OpenAI style still sends an Authorization header with a filler token, while
  // the Anthropic style below sends x-api-key with an empty value. Neither header is dropped.
  EXPECT_EQ(header_map(client("openai")),
            (Map{{"Authorization", "Bearer not-needed"}, {"Content-Type", "application/json"}}));
  EXPECT_EQ(header_map(client("openai", "https://x.test", "m", std::nullopt, "sk-1")),
            (Map{{"Authorization", "Bearer sk-1"}, {"Content-Type", "application/json"}}));
  EXPECT_EQ(header_map(client("anthropic")), (Map{{"Content-Type", "application/json"},
                                                  {"anthropic-version", "2023-06-01"},
                                                  {"x-api-key", ""}}));
  // Indexing a map with an absent name yields an empty string, so a missing header fails this
  // comparison like a wrong value would.
  EXPECT_EQ(
      header_map(client("anthropic", "https://x.test", "m", std::nullopt, "sk-2"))["x-api-key"],
      "sk-2");
}

// The base is trimmed when the client is built, so joining gives exactly one slash whether the
// setting ended in one or in three. The style alone picks the path that follows.
TEST(RequestEndpoint, AppendsThePathToTheTrimmedBase) {
  EXPECT_EQ(client("openai", " https://api.example.com/v1/ ")->endpoint(),
            "https://api.example.com/v1/chat/completions");
  EXPECT_EQ(client("anthropic", "https://api.example.com/v1///")->endpoint(),
            "https://api.example.com/v1/messages");
}

}  // namespace
}  // namespace quillmere::providers::llm
