/*
 * Checks a finished configuration against the limits of single fields and the relations between
 * fields, and reports the first broken rule as a Config error. The checks run from top to bottom
 * and stop at the first failure, so a configuration with several bad values reveals them one at a
 * time, in this order. Nothing is clamped or corrected: the caller gets either success or a
 * message naming the setting. Several checks depend on a switch or on other settings being
 * present, so a value left over from a disabled feature does not block the rest.
 */
#include <fmt/format.h>

#include "config/config.hpp"
#include "domain/enums.hpp"
#include "text/unicode.hpp"

namespace quillmere::config {

bool is_loopback_host(std::string_view host) {
  return host == "127.0.0.1" || host == "localhost" || host == "::1";
}

namespace {

// Inclusive range test; NaN lies outside every range.
template <class T>
bool within(T value, T low, T high) {
  return value >= low && value <= high;
}

}  // namespace

Result<void> Config::validate() const {
  auto reject = [](std::string message) -> Result<void> {
    return fail(Error::config(std::move(message)));
  };
  if (embedding_dim == 0) return reject("EMBEDDING_DIM must be greater than 0");
  // Equal values are refused too: an overlap of 0 with a maximum of 0 fails here, because 0 >= 0.
  if (chunk_overlap_tokens >= chunk_max_tokens)
    return reject("CHUNK_OVERLAP_TOKENS must be smaller than CHUNK_MAX_TOKENS");
  if (chunk_min_tokens >= chunk_target_tokens)
    return reject("CHUNK_MIN_TOKENS must be smaller than CHUNK_TARGET_TOKENS");
  // Equality passes: with a window of 512 tokens, a chunk maximum of 512 is accepted and 513 is
  // refused.
  if (chunk_max_tokens > embed_max_tokens)
    return reject(fmt::format(
        "CHUNK_MAX_TOKENS({}) must not exceed EMBED_MAX_TOKENS({}): text beyond the model window "
        "is silently truncated and never reaches the embedding",
        chunk_max_tokens, embed_max_tokens));
  if (embed_max_tokens < 64)
    return reject(
        "EMBED_MAX_TOKENS must be at least 64 (otherwise not even one full sentence fits)");
  if (embed_heading_levels == 0)
    return reject(
        "EMBED_HEADING_LEVELS must be greater than 0 (set EMBED_HEADING_CHARS=0 to disable the "
        "heading chain)");
  if (source_title_max_chars < 8) return reject("SOURCE_TITLE_MAX_CHARS must be at least 8");
  if (!within(rerank_weight, 0.0, 2.0)) return reject("RERANK_WEIGHT must be within [0, 2]");
  if (!within<size_t>(rerank_candidates, 1, 100))
    return reject("RERANK_CANDIDATES must be within 1..=100");
  // The name must match one of the two spellings exactly, but only while reranking is on; with it
  // off, whatever name is stored passes.
  if (rerank_enabled && rerank_model != "bge-reranker-base" && rerank_model != "bge-reranker-v2-m3")
    return reject(
        fmt::format("invalid RERANK_MODEL: {} (expected bge-reranker-base / bge-reranker-v2-m3)",
                    rerank_model));
  if (!within(expansion_lambda, 0.0f, 1.0f))
    return reject("EXPANSION_LAMBDA must be within [0, 1] (0 = ignore continuity)");
  // The lower bound is exclusive, so `within` does not fit. The negated form also refuses NaN:
  // both comparisons are false and the negation turns that into a rejection, while `gamma <= 0 ||
  // gamma > 2` would let NaN through.
  if (!(expansion_gamma > 0.0f && expansion_gamma <= 2.0f))
    return reject("EXPANSION_GAMMA must be within (0, 2] (paper default 0.80)");
  if (!within<size_t>(expansion_radius, 1, 3))
    return reject("EXPANSION_RADIUS must be within 1..=3");
  if (!within<size_t>(short_doc_max_chunks, 1, 64))
    return reject(fmt::format("SHORT_DOC_MAX_CHUNKS must be within 1..=64 (currently {})",
                              short_doc_max_chunks));
  if (!within<size_t>(short_doc_max_chars, 500, 50000))
    return reject(fmt::format("SHORT_DOC_MAX_CHARS must be within 500..=50000 (currently {})",
                              short_doc_max_chars));
  if (!within<size_t>(expansion_max_per_parent, 1, 8))
    return reject("EXPANSION_MAX_PER_PARENT must be within 1..=8");
  if (!within(bm25_title_boost, 1.0f, 10.0f))
    return reject("BM25_TITLE_BOOST must be within [1.0, 10.0] (<1 would downweight titles)");
  if (!within(bm25_heading_boost, 1.0f, 10.0f))
    return reject("BM25_HEADING_BOOST must be within [1.0, 10.0]");
  // 0 is a special value and stays legal; 1 to 127 are refused and 128 is the smallest real limit.
  if (context_max_tokens >= 1 && context_max_tokens <= 127)
    return reject("CONTEXT_MAX_TOKENS must be 0 (unlimited) or >= 128");
  if (evidence_vector_strong_max > evidence_vector_weak_max)
    return reject(
        "EVIDENCE_VECTOR_STRONG_MAX must be <= EVIDENCE_VECTOR_WEAK_MAX (smaller distance = more "
        "similar)");
  // Scores run opposite to the distances above, so here the strong bound must be the higher one;
  // equal bounds are accepted in both pairs.
  if (evidence_bm25_weak_min > evidence_bm25_strong_min)
    return reject(
        "EVIDENCE_BM25_STRONG_MIN must be >= EVIDENCE_BM25_WEAK_MIN (higher score = more "
        "relevant)");
  // A vector_recall_k of 0 cannot pass either: final_k = 0 fails the first test and final_k = 1
  // fails the second.
  if (final_k == 0 || final_k > vector_recall_k)
    return reject("FINAL_K must be greater than 0 and no larger than recall K");
  if (max_chunks_per_doc == 0) return reject("MAX_CHUNKS_PER_DOC must be greater than 0");
  if (time_decay_enabled && time_decay_half_life <= 0.0)
    return reject(
        "TIME_DECAY_HALF_LIFE must be greater than 0 (disable TIME_DECAY_ENABLED if a half-life "
        "makes no sense)");
  // The style matters only once both the URL and the model are set, so an unconfigured language
  // model may carry an unknown style.
  if (llm_base_url && llm_model && !domain::parse_llm_api_style(llm_api_style))
    return reject(
        fmt::format("invalid LLM_API_STYLE: {} (expected openai / anthropic)", llm_api_style));
  if (!within(llm_temperature, 0.0f, 2.0f)) return reject("LLM_TEMPERATURE must be within [0, 2]");
  if (llm_max_tokens == 0) return reject("LLM_MAX_TOKENS must be greater than 0");
  // A present but blank fast model counts as not set and needs no endpoint.
  if (llm_fast_model && !text::is_blank(*llm_fast_model) && (!llm_base_url || !llm_model))
    return reject(
        "LLM_FAST_MODEL is set but LLM_BASE_URL/LLM_MODEL are missing: the fast model reuses the "
        "main model's endpoint and key");
  if (local_api_enabled && !is_loopback_host(app_host))
    return reject(fmt::format(
        "when LOCAL_API_ENABLED=true, APP_HOST must be a loopback address (currently {})",
        app_host));
  if (local_api_enabled && rag_password.empty())
    return reject(
        "when LOCAL_API_ENABLED=true, RAG_PASSWORD must be set (no password means no gate)");
  return {};
}

}  // namespace quillmere::config
