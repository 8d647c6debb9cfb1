/*
 * Checks how settings become an LLM client: URL parsing first, then the two factories on
 * LlmClient, then the config helpers that decide on thinking and answer length. The tests start
 * from Config::defaults(), change just the fields under test and hand the result to a factory or
 * helper. A factory call has three outcomes: an error when a setting is unusable, a successful
 * result holding a null pointer when a setting is absent, and a successful result holding a
 * client. Assertions therefore look at the result first and at the pointer inside it second.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config.hpp"
#include "providers/llm/client.hpp"
#include "providers/llm/url.hpp"

namespace quillmere::providers::llm {
namespace {

TEST(ParseUrl, FollowsTheUrlStandardForAbsoluteUrls) {
  struct Case {
    std::string input;
    std::string scheme;  // empty: expected to fail
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:8080", "http"},
      {"HTTPS://Api.Example.com/v1", "https"},
      {"localhost:8080", "localhost"},  // a scheme followed by an opaque path
      {"my-llm+tls.v2:whatever", "my-llm+tls.v2"},
      {"http://[::1]:11434/v1", "http"},
      {"https://例子.测试/v1", "https"},
      {"http://user:pw@host/v1", "http"},
      {"http:\\\\host\\v1", "http"},
      {"http://0x7f.1:80", "http"},  // 127.0.0.1 written the old way
      {"http://ho\nst/", "http"},    // tabs and line breaks are removed first
      {"127.0.0.1:8080", ""},
      {"/v1/chat", ""},
      {"", ""},
      {"http://", ""},
      {"http://user@/", ""},
      {"http://host:99999", ""},
      {"http://host:80a", ""},
      {"http://300.1.1.1", ""},
      {"http://1.2.3.4.5", ""},
      {"http://[::1", ""},
      {"http://[::g]/", ""},
      {"http://exa mple.com", ""},
      {"http://a<b.com", ""},
      {"http://a%25b.com", ""},
  };
  for (const auto& c : cases) {
    auto parsed = parse_url(c.input);
    if (c.scheme.empty()) {
      EXPECT_FALSE(parsed) << c.input;
    } else {
      // ASSERT leaves the test here on failure, because the next check reads through the result.
      // The streamed error is evaluated only when the assertion fails, so a successful result is
      // never asked for its error.
      ASSERT_TRUE(parsed) << c.input << ": " << parsed.error().message();
      EXPECT_EQ(parsed->scheme, c.scheme) << c.input;
    }
  }
}

// The base URL and the model are the two settings a main client cannot do without, so this is the
// smallest config that builds one. Key, style and the other fields keep their defaults.
config::Config llm_config(std::string base_url, std::string model = "test-model") {
  auto config = config::Config::defaults();
  config.llm_base_url = std::move(base_url);
  config.llm_model = std::move(model);
  return config;
}

TEST(LlmClientFromConfig, BuildsOrRefusesWithTheRightMessage) {
  struct Case {
    std::string base_url;
    std::string expected;  // base URL kept by the client, or "!" + the error text
  };
  const std::vector<Case> cases = {
      {"  https://api.example.com/v1//  ", "https://api.example.com/v1"},
      {"HTTP://Local.Test:8080", "HTTP://Local.Test:8080"},
      {" /// ", "!LLM_BASE_URL must not be empty"},
      {"", "!LLM_BASE_URL must not be empty"},
      {"localhost:8080",
       "!LLM_BASE_URL must use http:// or https:// (got localhost): localhost:8080"},
      {"ftp://files.example.com",
       "!LLM_BASE_URL must use http:// or https:// (got ftp): ftp://files.example.com"},
      {"127.0.0.1:8080", "!LLM_BASE_URL is not a valid URL (127.0.0.1:8080): "},
      {"http://host:70000/v1", "!LLM_BASE_URL is not a valid URL (http://host:70000/v1): "},
  };
  for (const auto& c : cases) {
    auto client = LlmClient::from_config(llm_config(c.base_url));
    if (c.expected.starts_with("!")) {
      ASSERT_FALSE(client) << c.base_url;
      EXPECT_EQ(client.error().kind(), ErrorKind::Config);
      // Only the start is compared, since the "not a valid URL" message goes on with a parser
      // detail that this table leaves open.
      EXPECT_TRUE(client.error().message().starts_with(c.expected.substr(1)))
          << client.error().message();
    } else {
      ASSERT_TRUE(client) << c.base_url << ": " << client.error().to_string();
      // A successful result can still hold a null pointer, so the pointer needs its own check
      // before it is used below.
      ASSERT_TRUE(*client);
      EXPECT_EQ((*client)->base_url(), c.expected);
    }
  }
}

TEST(LlmClientFromConfig, ChecksTheKeyAsAHeaderValue) {
  const std::string key_message =
      "the API key cannot be used as an HTTP header (it contains NUL bytes, newlines, or other "
      "control characters). This usually means the key was written by another tool as "
      "UTF-16 and read as UTF-8. Re-save the key in Settings -> Model, or delete "
      "\"quillmere:llm_api_key\" in the keyring (Secret Service; Seahorse shows it) and enter it "
      "again";
  struct Case {
    std::string key;
    std::string style;
    bool usable;
  };
  // Tab and bytes above 0x7F are accepted; line breaks, NUL and DEL are refused, in either style.
  // The key with the NUL is built with an explicit length of 3, because a plain literal would end
  // at the NUL and leave the valid key "s".
  const std::vector<Case> cases = {
      {"sk-abc\tdef", "openai", true}, {"sk-\xC3\xA9\xE5\xAF\x86", "anthropic", true},
      {"sk-abc\n", "openai", false},   {std::string("s\0k", 3), "anthropic", false},
      {"sk\x7F", "anthropic", false},  {"\r", "openai", false},
  };
  for (const auto& c : cases) {
    auto config = llm_config("https://api.example.com");
    config.llm_api_key = c.key;
    config.llm_api_style = c.style;
    auto client = LlmClient::from_config(config);
    // PrintToString escapes control characters, so a failing key stays readable in the test
    // output.
    EXPECT_EQ(client.has_value(), c.usable) << ::testing::PrintToString(c.key);
    if (!client) {
      EXPECT_EQ(client.error().kind(), ErrorKind::Config);
      EXPECT_EQ(client.error().message(), key_message);
    }
  }
}

TEST(LlmClientFromConfig, KeyReadingFailureAndMissingSettings) {
  auto config = config::Config::defaults();
  config.llm_api_key_error = "could not read the stored API key: access denied";
  for (auto build : {&LlmClient::from_config, &LlmClient::fast_from_config}) {
    auto client = build(config);  // reported even with nothing else configured
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error(), Error::config("could not read the stored API key: access denied"));
  }

  // A missing model, or missing URL and model together, is not an error: the result succeeds with
  // a null pointer. Callers have to tell this "not configured" state from a refusal.
  auto no_model = config::Config::defaults();
  no_model.llm_base_url = "https://api.example.com";
  EXPECT_EQ(LlmClient::from_config(no_model).value(), nullptr);
  EXPECT_EQ(LlmClient::from_config(config::Config::defaults()).value(), nullptr);
}

TEST(LlmClientFromConfig, FastClient) {
  auto config = llm_config("https://api.minimax.example/v1", "MiniMax-M3");
  // A fast model of nothing but spaces counts the same as an unset one, checked just below with
  // reset().
  for (const char* blank : {"", "   "}) {
    config.llm_fast_model = blank;
    EXPECT_EQ(LlmClient::fast_from_config(config).value(), nullptr);
  }
  config.llm_fast_model.reset();
  EXPECT_EQ(LlmClient::fast_from_config(config).value(), nullptr);

  config.llm_fast_model = "  MiniMax-M3-mini  ";
  config.llm_model.reset();  // the main model is not needed
  auto fast = LlmClient::fast_from_config(config).value();
  ASSERT_TRUE(fast);
  EXPECT_EQ(fast->model(), "MiniMax-M3-mini");
  EXPECT_EQ(fast->base_url(), "https://api.minimax.example/v1");
  // Thinking is switched off by the main model's setting only.
  EXPECT_FALSE(fast->disable_thinking());
  // Two things must agree. The main model's name now makes the config ask for thinking to be off,
  // and the fast model's own name has to qualify as well: MiniMax-M3-mini does, other-model below
  // does not.
  config.llm_model = "MiniMax-M3";
  EXPECT_TRUE(LlmClient::fast_from_config(config).value()->disable_thinking());
  config.llm_fast_model = "other-model";
  EXPECT_FALSE(LlmClient::fast_from_config(config).value()->disable_thinking());
}

// The style is matched without regard to case, and an unknown style falls back to the
// OpenAI-compatible one instead of failing.
TEST(LlmClient, ProviderNameFollowsTheStyle) {
  auto config = llm_config("http://127.0.0.1:1");
  EXPECT_EQ(LlmClient::from_config(config).value()->provider_name(), "openai-compatible");
  config.llm_api_style = "Anthropic";
  EXPECT_EQ(LlmClient::from_config(config).value()->provider_name(), "anthropic-compatible");
  config.llm_api_style = "unknown";
  EXPECT_EQ(LlmClient::from_config(config).value()->provider_name(), "openai-compatible");
}

// The name is trimmed and then matched by how it begins, so MiniMax-M30 counts as well. Names that
// go on with ".1" are excluded.
TEST(MiniMaxM3Name, IsCaseSensitiveAndExcludesM31) {
  for (const char* yes : {"MiniMax-M3", " MiniMax-M3 ", "MiniMax-M3-Pro", "MiniMax-M30"})
    EXPECT_TRUE(config::is_minimax_m3_name(yes)) << yes;
  for (const char* no : {"MiniMax-M3.1", "MiniMax-M3.1-mini", "minimax-m3", "MiniMax-M2", ""})
    EXPECT_FALSE(config::is_minimax_m3_name(no)) << no;
}

// An explicit llm_disable_thinking decides in both directions: true wins for M3.1 and false wins
// for M3. Without it, the answer is true only for an M3 name with the OpenAI style, and here an
// unknown style does not count as OpenAI.
TEST(ConfigDisableThinking, SettingWinsElseMiniMaxM3OnOpenAiStyle) {
  auto config = config::Config::defaults();
  EXPECT_FALSE(config.disable_thinking());  // no model
  config.llm_model = " MiniMax-M3 ";
  EXPECT_TRUE(config.disable_thinking());
  config.llm_api_style = "anthropic";
  EXPECT_FALSE(config.disable_thinking());
  config.llm_api_style = "bogus";
  EXPECT_FALSE(config.disable_thinking());
  config.llm_api_style = "openai";
  config.llm_model = "MiniMax-M3.1";
  EXPECT_FALSE(config.disable_thinking());
  config.llm_disable_thinking = true;
  EXPECT_TRUE(config.disable_thinking());
  config.llm_model = "MiniMax-M3";
  config.llm_disable_thinking = false;
  EXPECT_FALSE(config.disable_thinking());
}

TEST(ConfigAnswerMaxTokens, CapsByIntentWithinTheConfiguredLimit) {
  using domain::QueryIntent;
  struct Case {
    uint32_t max_tokens;
    bool thinking_off;
    std::vector<uint32_t> caps;  // Fact, Opinion, Evolution, Comparison, Summary
  };
  // Each intent has its own cap, lowered to the configured limit: Comparison gets 768 under a
  // limit of 1024 but 600 under 600. Opinion and Summary simply follow the limit. With thinking
  // off, Fact rises from 320 to 512. A limit of 32 gives 64 for every intent, so the result is
  // held up from below too.
  const std::vector<Case> cases = {
      {1024, false, {320, 1024, 512, 768, 1024}},
      {1024, true, {512, 1024, 512, 768, 1024}},
      {600, false, {320, 600, 512, 600, 600}},
      {32, true, {64, 64, 64, 64, 64}},
  };
  const QueryIntent intents[] = {QueryIntent::Fact, QueryIntent::Opinion, QueryIntent::Evolution,
                                 QueryIntent::Comparison, QueryIntent::Summary};
  for (const auto& c : cases) {
    auto config = config::Config::defaults();
    config.llm_max_tokens = c.max_tokens;
    config.llm_disable_thinking = c.thinking_off;
    // The index pairs intents with caps by position and is not bounds-checked, so a new intent
    // needs an entry in the array, in every row and in this bound.
    for (size_t i = 0; i < 5; ++i)
      EXPECT_EQ(config.answer_max_tokens(intents[i]), c.caps[i]) << c.max_tokens << " intent " << i;
  }
}

}  // namespace
}  // namespace quillmere::providers::llm
