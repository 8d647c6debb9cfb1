// A knowledge base in a temporary folder for engine tests: a vault, a data folder, the
// generated embedding model, and helpers that write document and chunk rows directly.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "engine/engine.hpp"
#include "storage/sqlite/pool.hpp"
#include "support/temp_dir.hpp"

namespace quillmere::testing {

class EngineFolder {
 public:
  EngineFolder();

  std::filesystem::path vault() const { return dir_ / "vault"; }
  std::filesystem::path data() const { return dir_ / "data"; }
  const config::Config& config() const { return config_; }
  config::Config& config() { return config_; }

  // Opens a writable engine and fails the test when it cannot.
  engine::EnginePtr connect() const;
  engine::EnginePtr open_read_only() const;

 private:
  TempDir dir_;
  config::Config config_;
};

// Rows written straight into the tables, for states an ingest does not easily produce.
void add_document(const storage::sqlite::DbPool& pool, std::string_view doc_id,
                  std::string_view source_path, std::string_view lifecycle = "active");
void add_chunk(const storage::sqlite::DbPool& pool, std::string_view chunk_id,
               std::string_view doc_id, int chunk_index, std::string_view text,
               std::optional<std::int64_t> start_char, std::optional<std::int64_t> end_char,
               std::string_view index_status = "indexed", std::string_view lifecycle = "active");

}  // namespace quillmere::testing
