// Opening the engine, reaching its components and releasing them.
#include "engine/engine.hpp"
#include "engine/parts.hpp"
#include "engine/writable_index.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <future>
#include <optional>

#include "log/logger.hpp"
#include "providers/embedding/local_provider.hpp"
#include "providers/llm/client.hpp"
#include "storage/sqlite/connect.hpp"
#include "storage/sqlite/document_names.hpp"
#include "storage/sqlite/file_check.hpp"
#include "text/segment.hpp"

namespace quillmere::engine {
namespace {

using storage::text_index::Bm25Index;

std::shared_ptr<spdlog::logger> logger() {
  return log::module_logger("quillmere::engine");
}

Result<std::shared_ptr<Bm25Index>> open_search_index(const config::Config& config) {
  auto index = Bm25Index::open_or_create(config.text_index_path, /*writable=*/false);
  if (!index) return fail(index.error());
  return std::make_shared<Bm25Index>(std::move(*index));
}

// The main client, or null when none is configured or it is misconfigured (with a warning).
providers::LlmProviderPtr main_llm(const config::Config& config) {
  auto client = providers::llm::LlmClient::from_config(config);
  if (!client) {
    logger()->warn("LLM is misconfigured; running retrieval-only this time: {}",
                   client.error().to_string());
    return nullptr;
  }
  return *client;
}

providers::LlmProviderPtr fast_llm(const config::Config& config) {
  auto client = providers::llm::LlmClient::fast_from_config(config);
  if (!client) {
    logger()->warn("fast model is misconfigured and was ignored: {}", client.error().to_string());
    return nullptr;
  }
  if (*client) {
    logger()->info("fast model enabled: {} (used first for factual questions)", (*client)->model());
  }
  return *client;
}

}  // namespace

Engine::Engine(EngineParts parts, config::Config config, bool read_only)
    : parts_(std::make_unique<EngineParts>(std::move(parts))),
      config_(std::make_shared<const config::Config>(std::move(config))),
      read_only_(read_only) {}

Engine::~Engine() = default;

Result<std::shared_ptr<Engine>> Engine::connect(config::Config config,
                                                const ProgressCallback& progress) {
  if (auto valid = config.validate(); !valid) return fail(valid.error());
  auto parts = open_parts(config);
  if (!parts) return fail(parts.error());
  if (auto rebuilt = rebuild_outdated_text_index(config, *parts, progress); !rebuilt) {
    logger()->warn(
        "the keyword index was written with an earlier version's word rules and is "
        "rebuilt by the next ingest instead: {}",
        rebuilt.error().to_string());
  }
  auto engine = std::make_shared<Engine>(std::move(*parts), std::move(config), false);
  // A run its killed process left "running" is recorded as interrupted now, not only when
  // the next ingest starts.
  if (auto settled =
          engine->with_parts([&](const EngineParts& p) { return engine->settled_last_run(p); });
      !settled)
    logger()->warn("could not check the last ingest run: {}", settled.error().to_string());
  return engine;
}

Result<std::shared_ptr<Engine>> Engine::open_read_only(config::Config config) {
  if (auto valid = config.validate(); !valid) return fail(valid.error());
  auto index = open_search_index(config);
  if (!index) return fail(index.error());
  if (!(*index)->written_with_current_rules()) {
    logger()->warn(
        "the keyword index was written with an earlier version's word rules: words outside "
        "Chinese and English may not be found until the knowledge base is opened for writing "
        "(the desktop app or an agent server that is not read-only), which rebuilds it");
  }
  auto parts = open_components(config, std::move(*index), /*read_only=*/true);
  if (!parts) return fail(parts.error());
  return std::make_shared<Engine>(std::move(*parts), std::move(config), true);
}

Result<EngineParts> open_parts(const config::Config& config) {
  auto index = open_search_index(config);
  if (!index) return fail(index.error());
  return open_components(config, std::move(*index), /*read_only=*/false);
}

Result<EngineParts> open_components(const config::Config& config, std::shared_ptr<Bm25Index> bm25,
                                    bool read_only) {
  // The model loads and the vector and keyword tables are read while the database is checked
  // (a large file takes the check's whole time bound) and opened. The model's width is the
  // configured one: from_config refuses any other.
  auto embedder_loading = std::async(std::launch::async, [&config] {
    return providers::embedding::LocalEmbeddingProvider::from_config(config);
  });
  const auto open_vectors = [&config] {
    return storage::vectors::VectorStore::open(config.vector_table_path, config.embedding_dim);
  };
  // Opening the vector store creates it: ahead of the database only when that exists, so
  // that a missing knowledge base leaves the data folder as it was.
  std::error_code ec;
  const bool database_exists = std::filesystem::exists(config.sqlite_path, ec);
  std::optional<Result<storage::vectors::VectorStore>> vectors;
  if (database_exists) vectors = open_vectors();
  // A failure is left for the search to report.
  std::vector<std::jthread> loading;
  if (vectors && *vectors) loading.emplace_back([store = **vectors] { (void)store.load(); });
  if (bm25) loading.emplace_back([bm25] { (void)bm25->load(); });
  // Every search segments its question.
  loading.emplace_back([] { text::load_segmenter(); });
  if (auto damaged = storage::sqlite::damaged_database_file(config.sqlite_path)) {
    return fail(Error::storage(
        *damaged +
        ". Restore it from a backup, or move it aside and ingest again: the index is rebuilt "
        "from the notes, but chat sessions are lost"));
  }
  auto pool = read_only ? storage::sqlite::connect_read_only(config.sqlite_path)
                        : storage::sqlite::connect(config.sqlite_path);
  if (!pool) return fail(pool.error());
  // The name search's list of every note's path and title.
  loading.emplace_back(
      [names = *pool] { (void)storage::sqlite::read_document_names_ahead(names); });
  auto embedder = embedder_loading.get();
  if (!embedder) return fail(embedder.error());
  if (!vectors) vectors = open_vectors();
  if (!*vectors) return fail(vectors->error());
  return EngineParts{std::move(*pool), std::move(*embedder), std::move(**vectors), std::move(bm25),
                     main_llm(config), fast_llm(config),     std::move(loading)};
}

Result<void> rebuild_outdated_text_index(const config::Config& config, EngineParts& parts,
                                         const ProgressCallback& progress) {
  if (!parts.bm25 || parts.bm25->written_with_current_rules()) return {};
  auto writable = WritableIndex::open(config, parts.bm25, "keyword index rebuild");
  if (!writable) return fail(writable.error());
  auto rewritten =
      ingestion::indexer::rewrite_outdated_text_index(parts.pool, writable->index(), progress);
  if (!rewritten) return fail(rewritten.error());
  if (!*rewritten) return {};  // another process rebuilt it meanwhile
  logger()->info(
      "keyword index rebuilt for the new word rules: {} chunks in {:.1f}s ({} of deleted chunks "
      "left out)",
      (*rewritten)->documents, static_cast<double>((*rewritten)->elapsed_ms.count()) / 1000.0,
      (*rewritten)->dropped);
  // A fresh instance for searching, whose memory holds nothing of the old index.
  auto fresh = open_search_index(config);
  if (!fresh) return fail(fresh.error());
  parts.bm25 = std::move(*fresh);
  parts.loading.emplace_back([bm25 = parts.bm25] { (void)bm25->load(); });
  return {};
}

Result<storage::sqlite::DbPool> Engine::pool() const {
  return with_parts(
      [](const EngineParts& parts) -> Result<storage::sqlite::DbPool> { return parts.pool; });
}

void Engine::release_writer() {
  std::unique_lock guard(parts_lock_);
  if (!parts_) return;
  auto index = std::move(parts_->bm25);
  parts_.reset();
  // Close only as the last holder; a search still holding the index keeps it open.
  if (index && index.use_count() == 1) (void)std::move(*index).close();
}

}  // namespace quillmere::engine
