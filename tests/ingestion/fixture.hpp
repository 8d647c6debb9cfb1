// A vault and a data folder in a temporary folder, with the configuration that points at
// them and the generated embedding model, and helpers to edit notes and inspect the
// database.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "ingestion/indexer/indexer.hpp"
#include "ingestion/ingest_report.hpp"
#include "ingestion/pipeline/pipeline.hpp"
#include "providers/embedding/local_provider.hpp"
#include "storage/sqlite/query.hpp"
#include "storage/sqlite/sqlite.hpp"
#include "support/result.hpp"
#include "support/temp_dir.hpp"
#include "vault_builder.hpp"

namespace quillmere::ingestion::test {

namespace sql = storage::sqlite;

using quillmere::testing::ok;

// A test configuration for a vault and data folder under `root`.
config::Config test_config(const std::filesystem::path& root);

// The characters [start, end) of `text`, counted in Unicode scalar values.
std::string char_range(std::string_view text, int64_t start, int64_t end);

// The embedding model and the two search stores of a data folder, opened for writing.
struct SearchStores {
  std::shared_ptr<providers::embedding::LocalEmbeddingProvider> embedder;
  storage::vectors::VectorStore vectors;
  storage::text_index::Bm25Index text_index;

  static SearchStores open(const config::Config& config, bool text_index_writable = true);
};

// What the engine's ingest does (run_ingest with the engine's options).
Result<IngestReport> ingest(const config::Config& config, const sql::DbPool& pool,
                            SearchStores& stores, const ProgressCallback& progress = {});

// The chunk ids of `hits`, nearest or best first.
template <class Hits>
std::vector<std::string> hit_ids(const Hits& hits) {
  std::vector<std::string> ids;
  for (const auto& hit : hits) ids.push_back(hit.chunk_id);
  return ids;
}

class VaultTest : public ::testing::Test {
 protected:
  VaultTest() : config_(test_config(dir_.path())) {
    std::filesystem::create_directories(config_.vault_path);
  }

  const sql::DbPool& pool() {
    if (!pool_) pool_.emplace(ok(sql::connect(config_.sqlite_path)));
    return *pool_;
  }
  std::filesystem::path vault() const { return config_.vault_path; }

  // Writes the note with a modification time no earlier write had, so every edit is seen
  // by the listing even within one millisecond.
  void write_note(std::string_view rel_path, std::string_view text);
  void write_notes(const std::vector<testing::GeneratedNote>& notes);
  // Sets a fresh modification time without changing the content.
  void touch_note(std::string_view rel_path);
  void remove_note(std::string_view rel_path);
  void move_note(std::string_view from, std::string_view to);

  pipeline::PipelineReport run_pipeline(const pipeline::PipelineOptions& options = {},
                                        const ProgressCallback& progress = {}) {
    return ok(pipeline::run(pool(), config_, options, progress));
  }

  SearchStores& stores() {
    if (!stores_) stores_.emplace(SearchStores::open(config_));
    return *stores_;
  }
  IngestReport run_ingest(const ProgressCallback& progress = {}) {
    return ok(ingest(config_, pool(), stores(), progress));
  }
  // Checks the search stores against the database: every active chunk is indexed, its
  // stored vector finds its own row first, and no chunk id has two vector rows.
  void expect_stores_match();

  void exec(std::string_view sql_text);
  int64_t count(std::string_view sql_text);
  std::optional<std::string> text_of(std::string_view sql_text);
  std::optional<sql::DocumentRow> document(std::string_view rel_path) {
    return ok(sql::get_document_by_path(pool(), rel_path));
  }
  // The document's active chunks in order.
  std::vector<sql::ChunkRow> active_chunks(std::string_view rel_path);

  // Checks that the note's active document and chunks match the file as it is now: the
  // content hash, and chunks that cover exactly the chunker's cut of the current text.
  void expect_current(std::string_view rel_path);

  testing::TempDir dir_;
  config::Config config_;
  std::optional<sql::DbPool> pool_;
  std::optional<SearchStores> stores_;
  int64_t next_mtime_s_ = 1'700'000'000;
};

}  // namespace quillmere::ingestion::test
