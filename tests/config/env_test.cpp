/*
 * Tests reading configuration from environment variables at two levels: the typed readers for
 * single keys, and apply_env, which runs through the keys and validates the result at the end.
 * Lookups go to a fixed table instead of the process environment, so tests do not affect each
 * other. Errors are compared as complete text, because the key and the rejected value are part of
 * what the user sees. Some tests also record the names asked for, which shows the order of reading
 * and where it stops.
 */
#include <gtest/gtest.h>

#include "config/config.hpp"
#include "config/env.hpp"
#include "fake_env.hpp"

namespace quillmere::config {
namespace {

using namespace std::string_literals;
using testing::fake_env;

// The error text of a failed result, or "ok".
template <class T>
std::string outcome(const Result<T>& r) {
  return r ? "ok" : r.error().to_string();
}

TEST(EnvVar, TrimsAndTreatsBlankOrInvalidUtf8AsUnset) {
  // A ends in U+3000, a three-byte space, so trimming has to know Unicode white space and not just
  // ASCII. The inner space of "x y" stays.
  auto env = fake_env({{"A", " \t x y \xE3\x80\x80"}, {"B", "  "}, {"C", "ok\xFF"}, {"D", ""}});
  EXPECT_EQ(env_var("A", env), "x y");
  EXPECT_EQ(env_var("B", env), std::nullopt);
  EXPECT_EQ(env_var("C", env), std::nullopt);
  EXPECT_EQ(env_var("D", env), std::nullopt);
  EXPECT_EQ(env_var("MISSING", env), std::nullopt);
  // The raw reader returns the blank value untouched, where env_var reports it as unset.
  EXPECT_EQ(env_raw("B", env), "  ");
}

TEST(EnvReaders, ParseStrictlyAndNameKeyAndValueOnFailure) {
  struct Case {
    std::string value;
    std::string expected;  // the parsed value printed, or the error text
  };
  auto usize = [](const std::string& v) {
    // The default 7 is what a blank value yields. The values below pin the limits: one leading
    // plus is accepted, a second is not, and 18446744073709551615, which is 2^64 - 1, is the
    // largest number that fits.
    auto r = env_usize("K", 7, fake_env({{"K", v}}));
    return r ? std::to_string(*r) : r.error().to_string();
  };
  for (const auto& [value, expected] : std::vector<Case>{
           {"+8", "8"},
           {" 500 ", "500"},
           {"   ", "7"},
           {"-1", "Config error: could not parse K=-1: invalid digit found in string"},
           {"+", "Config error: could not parse K=+: invalid digit found in string"},
           {"++1", "Config error: could not parse K=++1: invalid digit found in string"},
           {"1 000", "Config error: could not parse K=1 000: invalid digit found in string"},
           {"0x10", "Config error: could not parse K=0x10: invalid digit found in string"},
           {"18446744073709551615", "18446744073709551615"},
           {"18446744073709551616",
            "Config error: could not parse K=18446744073709551616: number too large to fit in "
            "target type"},
       })
    EXPECT_EQ(usize(value), expected) << value;

  EXPECT_EQ(outcome(env_u16("P", 1, fake_env({{"P", "70000"}}))),
            "Config error: could not parse P=70000: number too large to fit in target type");
  // The largest 16-bit value still parses; 70000 above does not fit and is refused, not wrapped to
  // 4464.
  EXPECT_EQ(*env_u16("P", 1, fake_env({{"P", "65535"}})), 65535);
  // This is 2^32, one more than a 32-bit value can hold.
  EXPECT_EQ(outcome(env_u32("T", 1, fake_env({{"T", "4294967296"}}))),
            "Config error: could not parse T=4294967296: number too large to fit in target type");

  auto flag = [](const std::string& v) {
    // Just the exact lower-case words count, after trimming. The default is false, so a rejected
    // "TRUE" or "1" that fell back silently would look like a setting that was turned off; it has
    // to be an error.
    auto r = env_bool("B", false, fake_env({{"B", v}}));
    return r ? (*r ? "true" : "false") : r.error().to_string();
  };
  EXPECT_EQ(flag(" true "), "true");
  EXPECT_EQ(flag("false"), "false");
  for (const char* bad : {"TRUE", "True", "1", "yes", "on"})
    EXPECT_EQ(flag(bad), std::string("Config error: could not parse B=") + bad +
                             ": provided string was not `true` or `false`");

  // The default -3.0 equals none of the expected results, so a reader that fell back to it would
  // be noticed.
  auto f64 = [](const std::string& v) { return env_f64("F", -3.0, fake_env({{"F", v}})); };
  EXPECT_EQ(*f64("0.5"), 0.5);
  EXPECT_EQ(*f64("-1"), -1.0);
  EXPECT_EQ(*f64("2.5e1"), 25.0);
  EXPECT_EQ(*f64("+.5"), 0.5);
  EXPECT_EQ(*f64("5."), 5.0);
  // Infinity, NaN and hexadecimal floats are refused along with malformed numbers, although the C
  // library's strtod would accept those three.
  for (const char* bad : {"inf", "NaN", "1e", "1.2.3", ".", "0x1p3", "1,5"})
    EXPECT_EQ(outcome(f64(bad)),
              std::string("Config error: could not parse F=") + bad + ": invalid float literal");
  // The largest float is about 3.4e38, so 1e39 is well formed but out of range and gets a
  // different message from a malformed literal.
  EXPECT_EQ(outcome(env_f32("F", 0, fake_env({{"F", "1e39"}}))),
            "Config error: could not parse F=1e39: float literal out of range");
  EXPECT_EQ(*env_f32("F", 0, fake_env({{"F", "0.1"}})), 0.1f);
}

TEST(ApplyEnv, OverridesFieldsByTheirRules) {
  // The values carry stray spaces, mixed case or NUL bytes on purpose, since keys differ in how
  // they are cleaned. The s suffix on the API key keeps its NUL bytes; a plain literal would end
  // at the first one.
  auto config = Config::defaults();
  ASSERT_TRUE(config
                  .apply_env(fake_env({
                      {"FINAL_K", "+8"},
                      {"CHUNK_MAX_TOKENS", " 500 "},
                      {"EMBED_MAX_TOKENS", "512"},
                      {"LLM_API_STYLE", "  Anthropic "},
                      {"APP_HOST", " 127.0.0.1"},
                      {"RERANK_MODEL", ""},
                      {"EMBEDDING_MODEL", " bge-m3 "},
                      {"OBSIDIAN_VAULT", "  /home/me/vault  "},
                      {"LLM_BASE_URL", " http://x "},
                      {"LLM_API_KEY", " \0sk-1\0\0 "s},
                      {"LLM_DISABLE_THINKING", "false"},
                      {"EXPANSION_LAMBDA", "0"},
                      {"RRF_K", "2.5e1"},
                  }))
                  .has_value());
  EXPECT_EQ(config.final_k, 8u);
  EXPECT_EQ(config.chunk_max_tokens, 500u);
  // Trimmed and put into lower case, unlike the host and model names below, which keep their
  // spaces.
  EXPECT_EQ(config.llm_api_style, "anthropic");
  EXPECT_EQ(config.app_host, " 127.0.0.1");
  // An empty model name is stored, not treated as unset. Validation still passes here because
  // reranking is not switched on.
  EXPECT_EQ(config.rerank_model, "");
  EXPECT_EQ(config.embedding_model, " bge-m3 ");
  EXPECT_EQ(config.vault_path, "/home/me/vault");
  EXPECT_EQ(config.llm_base_url, "http://x");
  // Spaces and NUL bytes are removed from both ends.
  EXPECT_EQ(config.llm_api_key, "sk-1");
  // An explicit false differs from the unset state, which the next test checks as nullopt.
  EXPECT_EQ(config.llm_disable_thinking, false);
  EXPECT_EQ(config.expansion_lambda, 0.0f);
  EXPECT_EQ(config.rrf_k, 25.0);
}

TEST(ApplyEnv, BlankAndUnsetKeepDefaults) {
  auto config = Config::defaults();
  // A blank number or flag and a key made up of spaces and a NUL byte leave their fields alone,
  // while the empty style replaces its default.
  ASSERT_TRUE(config
                  .apply_env(fake_env({{"CHUNK_MAX_TOKENS", "  "},
                                       {"LLM_API_KEY", " \0 "s},
                                       {"LLM_DISABLE_THINKING", " "},
                                       {"LLM_API_STYLE", ""}}))
                  .has_value());
  auto expected = Config::defaults();
  expected.llm_api_style = "";  // stored even when empty; no model, so validation passes
  EXPECT_EQ(config, expected);
  EXPECT_EQ(config.llm_disable_thinking, std::nullopt);
}

TEST(ApplyEnv, InvalidUtf8IsUnsetForEveryKey) {
  // Every key the configuration reads, with a value that is not UTF-8.
  auto asked = std::make_shared<std::vector<std::string>>();
  auto probe = Config::defaults();
  // The empty table makes each lookup come back unset, so nothing can fail to parse and the
  // recorder collects the name of every key.
  ASSERT_TRUE(probe.apply_env(fake_env({}, asked)).has_value());
  // Adding or removing a key changes this count, and moving the first or last one breaks the
  // checks below.
  ASSERT_EQ(asked->size(), 66u);
  EXPECT_EQ(asked->front(), "APP_HOST");
  EXPECT_EQ(asked->back(), "EVIDENCE_BM25_WEAK_MIN");

  std::map<std::string, std::string> garbage;
  // Byte C3 must be followed by a continuation byte, which 28 is not, and FF never occurs in
  // UTF-8.
  for (const auto& key : *asked) garbage[key] = "\xC3\x28 \xFF";
  auto config = Config::defaults();
  ASSERT_TRUE(config.apply_env(fake_env(garbage)).has_value());
  // Even numeric and boolean keys ignore such values: they count as unset and do not produce a
  // parse error.
  EXPECT_EQ(config, Config::defaults());
}

TEST(ApplyEnv, FirstFailureStopsReadingAndSkipsValidation) {
  struct Case {
    std::map<std::string, std::string> vars;
    std::string error;
  };
  for (const auto& [vars, error] : std::vector<Case>{
           {{{"FINAL_K", "-1"}},
            "Config error: could not parse FINAL_K=-1: invalid digit found in string"},
           {{{"RERANK_ENABLED", "TRUE"}},
            "Config error: could not parse RERANK_ENABLED=TRUE: provided string was not `true` "
            "or `false`"},
           {{{"APP_PORT", "70000"}},
            "Config error: could not parse APP_PORT=70000: number too large to fit in target "
            "type"},
           {{{"APP_HOST", " \t"}}, "Config error: APP_HOST must not be empty"},
           // Validation runs after the last key.
           {{{"APP_HOST", " 127.0.0.1"}, {"LOCAL_API_ENABLED", "true"}, {"RAG_PASSWORD", "pw"}},
            "Config error: when LOCAL_API_ENABLED=true, APP_HOST must be a loopback address "
            "(currently  127.0.0.1)"},
           {{{"RERANK_MODEL", ""}, {"RERANK_ENABLED", "true"}},
            "Config error: invalid RERANK_MODEL:  (expected bge-reranker-base / "
            "bge-reranker-v2-m3)"},
           {{{"LLM_API_STYLE", " "}, {"LLM_BASE_URL", "http://x"}, {"LLM_MODEL", "m"}},
            "Config error: invalid LLM_API_STYLE:  (expected openai / anthropic)"},
       }) {
    auto config = Config::defaults();
    EXPECT_EQ(outcome(config.apply_env(fake_env(vars))), error);
  }

  auto asked = std::make_shared<std::vector<std::string>>();
  auto config = Config::defaults();
  // FINAL_K 0 would fail validation, but validation never runs after a parse failure.
  auto result = config.apply_env(
      fake_env({{"EMBEDDING_DIM", "1024"}, {"TWO_HOP_MAX_EXTRA", "two"}, {"FINAL_K", "0"}}, asked));
  EXPECT_EQ(outcome(result),
            "Config error: could not parse TWO_HOP_MAX_EXTRA=two: invalid digit found in string");
  // No name was asked for after the bad key, so reading stopped there. EMBEDDING_DIM had to be
  // read earlier for its new value to be stored, which ties this test to the order of the keys.
  EXPECT_EQ(asked->back(), "TWO_HOP_MAX_EXTRA");
  EXPECT_EQ(config.embedding_dim, 1024u);  // set before the failure
}

}  // namespace
}  // namespace quillmere::config
