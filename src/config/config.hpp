// The engine configuration: one flat record with one field per environment key.
// Built from defaults, then desktop settings and the credential, then (agent server
// only) environment variables, and validated before use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "config/env.hpp"
#include "domain/enums.hpp"
#include "error.hpp"
#include "files/folder_lock.hpp"

namespace quillmere::config {

struct Config {
  std::string app_host = "127.0.0.1";
  uint16_t app_port = 8000;
  bool local_api_enabled = false;
  std::string rag_password;
  std::filesystem::path vault_path = "D:\\tools\\Obsidian\\store\\本地仓库1";
  std::filesystem::path sqlite_path = "./data/rag.sqlite";
  std::filesystem::path vector_table_path = "./data/vectors";
  std::filesystem::path text_index_path = "./data/text_index";
  std::filesystem::path model_cache_dir = "./data/models";
  std::string embedding_provider = "local";
  std::string embedding_model = "bge-small-zh-v1.5";
  size_t embedding_dim = 512;
  std::optional<std::string> llm_base_url;
  std::optional<std::string> llm_model;
  std::optional<std::string> llm_api_key;
  std::string llm_api_style = "openai";
  size_t llm_timeout_secs = 120;
  float llm_temperature = 0.2f;
  uint32_t llm_max_tokens = 1024;
  std::optional<std::string> llm_fast_model;
  std::optional<bool> llm_disable_thinking;
  bool two_hop_enabled = true;
  size_t two_hop_max_extra = 2;
  size_t vector_recall_k = 40;
  size_t bm25_recall_k = 40;
  double vector_weight = 0.6;
  double bm25_weight = 0.4;
  double rrf_k = 60.0;
  size_t final_k = 6;
  size_t max_chunks_per_doc = 2;
  bool time_decay_enabled = true;
  double time_decay_half_life = 180.0;
  bool prefer_opinion = true;
  size_t chunk_target_tokens = 380;
  size_t chunk_max_tokens = 450;
  size_t chunk_overlap_tokens = 60;
  size_t chunk_min_tokens = 150;
  size_t embed_max_tokens = 512;
  size_t embed_title_chars = 120;
  size_t embed_heading_chars = 80;
  size_t embed_heading_levels = 2;
  size_t heading_max_chars = 80;
  size_t source_title_max_chars = 200;
  size_t context_max_tokens = 3000;
  bool rerank_enabled = false;
  std::string rerank_model = "bge-reranker-base";
  double rerank_weight = 0.5;
  size_t rerank_candidates = 20;
  bool expansion_enabled = false;
  float expansion_lambda = 0.1f;
  float expansion_gamma = 0.8f;
  size_t expansion_radius = 1;
  size_t expansion_max_per_parent = 2;
  bool short_doc_expand = true;
  size_t short_doc_max_chunks = 12;
  size_t short_doc_max_chars = 6000;
  bool name_match_enabled = true;
  bool auto_retry_enabled = true;
  float bm25_title_boost = 2.0f;
  float bm25_heading_boost = 1.5f;
  bool bm25_require_exact_terms = true;
  size_t vector_index_min_rows = 65536;
  float evidence_vector_strong_max = 0.71f;
  float evidence_vector_weak_max = 0.9f;
  float evidence_bm25_strong_min = 50.0f;
  float evidence_bm25_weak_min = 25.5f;
  // How long an ingest or a reindex waits for another writer's lock. Not a setting: tests
  // shorten it.
  files::LockRetry writer_lock_retry;
  // Why reading the stored API key failed; the language-model client reports it.
  std::optional<std::string> llm_api_key_error;

  // The built-in defaults; reads nothing.
  static Config defaults() { return Config{}; }

  bool operator==(const Config&) const = default;

  // Lays the environment variables over this record (agent server only), key by key, then
  // validates. The first failure stops: later keys are not read. Defined in config/env.cpp.
  Result<void> apply_env(const EnvLookup& env = process_env());

  // Checks every bound; the message names the environment key. Defined in config/validate.cpp.
  Result<void> validate() const;

  // Effective thinking switch of the language-model client.
  bool disable_thinking() const;

  // Per-answer token cap for the planner's intent.
  uint32_t answer_max_tokens(domain::QueryIntent intent) const;
};

// True for "MiniMax-M3" and names that continue it, except those beginning "MiniMax-M3.1"
// (after trimming; byte-exact and case-sensitive). Such models get reasoning switched off.
bool is_minimax_m3_name(std::string_view model);

// True only for "127.0.0.1", "localhost" and "::1", byte for byte.
bool is_loopback_host(std::string_view host);

}  // namespace quillmere::config
