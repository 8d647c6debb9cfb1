/*
 * Pins the rules of Config::validate by starting from the defaults, changing a few fields and
 * comparing the outcome with an exact message or with success. Since validation stops at its first
 * failing check, a case that breaks several rules also fixes their order. Most cases change just
 * what they need, so they rely on the default values: a changed default can turn a boundary case
 * into a different one. The loopback rule is tested separately as well, directly on host strings.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "config/config.hpp"

namespace quillmere::config {
namespace {

// One row of the table: a label for failure output, an edit applied to a fresh default
// configuration, and the expected result.
struct Case {
  const char* name;
  std::function<void(Config&)> change;
  // Compared in full with message(), which lacks the "Config error: " prefix that to_string()
  // adds.
  const char* error;  // nullptr: passes
};

// The table below depends on this: if the defaults failed, a row could report a problem it did not
// cause.
TEST(Validate, DefaultsPass) {
  EXPECT_TRUE(Config::defaults().validate().has_value());
}

// Boundary rows use limits taken from the defaults. An overlap of 450 equals the chunk maximum and
// a minimum of 380 equals the target, and both fail because the rule is strictly smaller. The
// model window is 512, so a chunk maximum of 512 passes and 513 fails. Recall is 40, so final_k 40
// passes and 41 fails; that row raises the BM25 recall to 100 so that the vector recall alone is
// too small.
TEST(Validate, ReportsTheFirstFailingCheckWithItsMessage) {
  // NaN fails the range checks for weight and lambda, but passes the comparison of the two vector
  // thresholds: an ordered comparison with NaN is false, so "strong above weak" is never found.
  const float nan = std::nanf("");
  const std::vector<Case> cases = {
      {"dim 0", [](Config& c) { c.embedding_dim = 0; }, "EMBEDDING_DIM must be greater than 0"},
      {"dim 0 and final_k 0 reports dim only",
       [](Config& c) { c.embedding_dim = 0, c.final_k = 0; },
       "EMBEDDING_DIM must be greater than 0"},
      {"overlap = max", [](Config& c) { c.chunk_overlap_tokens = 450; },
       "CHUNK_OVERLAP_TOKENS must be smaller than CHUNK_MAX_TOKENS"},
      {"min = target", [](Config& c) { c.chunk_min_tokens = 380; },
       "CHUNK_MIN_TOKENS must be smaller than CHUNK_TARGET_TOKENS"},
      {"max 512 = window", [](Config& c) { c.chunk_max_tokens = 512; }, nullptr},
      {"max 513 > window", [](Config& c) { c.chunk_max_tokens = 513; },
       "CHUNK_MAX_TOKENS(513) must not exceed EMBED_MAX_TOKENS(512): text beyond the model window "
       "is silently truncated and never reaches the embedding"},
      {"window below 64 but above max",
       [](Config& c) {
         // The three fields move together so that only the window's lower limit is broken: overlap
         // 10 is below maximum 40, and 40 fits in the window of 63. With the default maximum of
         // 450 the rule against exceeding the window would be broken too.
         c.chunk_max_tokens = 40, c.chunk_overlap_tokens = 10, c.embed_max_tokens = 63;
       },
       "EMBED_MAX_TOKENS must be at least 64 (otherwise not even one full sentence fits)"},
      {"heading levels", [](Config& c) { c.embed_heading_levels = 0; },
       "EMBED_HEADING_LEVELS must be greater than 0 (set EMBED_HEADING_CHARS=0 to disable the "
       "heading chain)"},
      {"title chars", [](Config& c) { c.source_title_max_chars = 7; },
       "SOURCE_TITLE_MAX_CHARS must be at least 8"},
      {"rerank weight", [](Config& c) { c.rerank_weight = 2.01; },
       "RERANK_WEIGHT must be within [0, 2]"},
      {"rerank weight NaN", [](Config& c) { c.rerank_weight = std::nan(""); },
       "RERANK_WEIGHT must be within [0, 2]"},
      {"rerank candidates", [](Config& c) { c.rerank_candidates = 101; },
       "RERANK_CANDIDATES must be within 1..=100"},
      {"empty rerank model while off", [](Config& c) { c.rerank_model = ""; }, nullptr},
      {"empty rerank model while on",
       [](Config& c) { c.rerank_model = "", c.rerank_enabled = true; },
       "invalid RERANK_MODEL:  (expected bge-reranker-base / bge-reranker-v2-m3)"},
      {"v2-m3 reranker",
       [](Config& c) { c.rerank_model = "bge-reranker-v2-m3", c.rerank_enabled = true; }, nullptr},
      {"lambda 0 and 1 pass", [](Config& c) { c.expansion_lambda = 1.0f; }, nullptr},
      {"lambda NaN", [nan](Config& c) { c.expansion_lambda = nan; },
       "EXPANSION_LAMBDA must be within [0, 1] (0 = ignore continuity)"},
      {"gamma 2 passes", [](Config& c) { c.expansion_gamma = 2.0f; }, nullptr},
      {"gamma 0", [](Config& c) { c.expansion_gamma = 0.0f; },
       "EXPANSION_GAMMA must be within (0, 2] (paper default 0.80)"},
      {"radius", [](Config& c) { c.expansion_radius = 4; },
       "EXPANSION_RADIUS must be within 1..=3"},
      {"short doc chunks", [](Config& c) { c.short_doc_max_chunks = 65; },
       "SHORT_DOC_MAX_CHUNKS must be within 1..=64 (currently 65)"},
      {"short doc chars 499", [](Config& c) { c.short_doc_max_chars = 499; },
       "SHORT_DOC_MAX_CHARS must be within 500..=50000 (currently 499)"},
      {"short doc chars 50000", [](Config& c) { c.short_doc_max_chars = 50000; }, nullptr},
      {"per parent", [](Config& c) { c.expansion_max_per_parent = 0; },
       "EXPANSION_MAX_PER_PARENT must be within 1..=8"},
      {"title boost", [](Config& c) { c.bm25_title_boost = 0.99f; },
       "BM25_TITLE_BOOST must be within [1.0, 10.0] (<1 would downweight titles)"},
      {"heading boost", [](Config& c) { c.bm25_heading_boost = 10.5f; },
       "BM25_HEADING_BOOST must be within [1.0, 10.0]"},
      {"context 0", [](Config& c) { c.context_max_tokens = 0; }, nullptr},
      {"context 127", [](Config& c) { c.context_max_tokens = 127; },
       "CONTEXT_MAX_TOKENS must be 0 (unlimited) or >= 128"},
      {"context 128", [](Config& c) { c.context_max_tokens = 128; }, nullptr},
      {"vector thresholds", [](Config& c) { c.evidence_vector_strong_max = 0.95f; },
       "EVIDENCE_VECTOR_STRONG_MAX must be <= EVIDENCE_VECTOR_WEAK_MAX (smaller distance = more "
       "similar)"},
      {"vector thresholds NaN pass", [nan](Config& c) { c.evidence_vector_strong_max = nan; },
       nullptr},
      {"bm25 thresholds", [](Config& c) { c.evidence_bm25_weak_min = 51.0f; },
       "EVIDENCE_BM25_STRONG_MIN must be >= EVIDENCE_BM25_WEAK_MIN (higher score = more "
       "relevant)"},
      {"final_k = recall", [](Config& c) { c.final_k = 40; }, nullptr},
      {"final_k > vector recall", [](Config& c) { c.final_k = 41, c.bm25_recall_k = 100; },
       "FINAL_K must be greater than 0 and no larger than recall K"},
      {"chunks per doc", [](Config& c) { c.max_chunks_per_doc = 0; },
       "MAX_CHUNKS_PER_DOC must be greater than 0"},
      {"half-life 0 with decay", [](Config& c) { c.time_decay_half_life = 0; },
       "TIME_DECAY_HALF_LIFE must be greater than 0 (disable TIME_DECAY_ENABLED if a half-life "
       "makes no sense)"},
      {"half-life 0 without decay",
       [](Config& c) { c.time_decay_half_life = 0, c.time_decay_enabled = false; }, nullptr},
      {"bad style without model", [](Config& c) { c.llm_api_style = "x", c.llm_base_url = "u"; },
       nullptr},
      {"bad style with empty url and model",
       [](Config& c) { c.llm_api_style = "x", c.llm_base_url = "", c.llm_model = ""; },
       "invalid LLM_API_STYLE: x (expected openai / anthropic)"},
      {"claude alias",
       [](Config& c) { c.llm_api_style = "Claude", c.llm_base_url = "u", c.llm_model = "m"; },
       nullptr},
      {"temperature", [](Config& c) { c.llm_temperature = 2.1f; },
       "LLM_TEMPERATURE must be within [0, 2]"},
      {"max tokens", [](Config& c) { c.llm_max_tokens = 0; },
       "LLM_MAX_TOKENS must be greater than 0"},
      {"blank fast model alone", [](Config& c) { c.llm_fast_model = " "; }, nullptr},
      {"fast model alone", [](Config& c) { c.llm_fast_model = "f", c.llm_base_url = "u"; },
       "LLM_FAST_MODEL is set but LLM_BASE_URL/LLM_MODEL are missing: the fast model reuses the "
       "main model's endpoint and key"},
      {"local api, localhost, no password",
       [](Config& c) { c.local_api_enabled = true, c.app_host = "localhost"; },
       "when LOCAL_API_ENABLED=true, RAG_PASSWORD must be set (no password means no gate)"},
      {"local api on 0.0.0.0",
       [](Config& c) { c.local_api_enabled = true, c.app_host = "0.0.0.0", c.rag_password = "p"; },
       "when LOCAL_API_ENABLED=true, APP_HOST must be a loopback address (currently 0.0.0.0)"},
      {"local api on LOCALHOST",
       [](Config& c) {
         // The password is set so that the host is the one thing left to object to. Letter case
         // matters: localhost is accepted, LOCALHOST is not.
         c.local_api_enabled = true, c.app_host = "LOCALHOST", c.rag_password = "p";
       },
       "when LOCAL_API_ENABLED=true, APP_HOST must be a loopback address (currently LOCALHOST)"},
      {"local api on ::1",
       [](Config& c) { c.local_api_enabled = true, c.app_host = "::1", c.rag_password = "p"; },
       nullptr},
      {"host 0.0.0.0 while off", [](Config& c) { c.app_host = "0.0.0.0"; }, nullptr},
  };
  for (const auto& [name, change, error] : cases) {
    // Built anew for each row, so no edit carries over into the next.
    auto config = Config::defaults();
    change(config);
    auto result = config.validate();
    if (error == nullptr) {
      EXPECT_TRUE(result.has_value()) << name << ": " << result.error().to_string();
    } else {
      // Stops the test before error() is used on a result that holds no error.
      ASSERT_FALSE(result.has_value()) << name;
      EXPECT_EQ(result.error().kind(), ErrorKind::Config) << name;
      EXPECT_EQ(result.error().message(), error) << name;
    }
  }
}

TEST(Validate, LoopbackHostIsByteExact) {
  for (const char* host : {"127.0.0.1", "localhost", "::1"}) EXPECT_TRUE(is_loopback_host(host));
  for (const char* host : {"127.0.0.2", "[::1]", " localhost", "Localhost", "0.0.0.0", ""})
    EXPECT_FALSE(is_loopback_host(host)) << host;
}

}  // namespace
}  // namespace quillmere::config
