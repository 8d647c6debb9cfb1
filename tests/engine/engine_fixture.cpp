#include "engine_fixture.hpp"

#include <gtest/gtest.h>

#include "storage/sqlite/query.hpp"

namespace quillmere::testing {

EngineFolder::EngineFolder() {
  std::filesystem::create_directories(vault());
  config_.vault_path = vault();
  config_.sqlite_path = data() / "rag.sqlite";
  config_.vector_table_path = data() / "vectors";
  config_.text_index_path = data() / "text_index";
  config_.model_cache_dir = QUILLMERE_TEST_MODELS_DIR;
}

engine::EnginePtr EngineFolder::connect() const {
  auto engine = engine::Engine::connect(config_);
  EXPECT_TRUE(engine.has_value()) << engine.error().to_string();
  return engine ? *engine : nullptr;
}

engine::EnginePtr EngineFolder::open_read_only() const {
  auto engine = engine::Engine::open_read_only(config_);
  EXPECT_TRUE(engine.has_value()) << engine.error().to_string();
  return engine ? *engine : nullptr;
}

void add_document(const storage::sqlite::DbPool& pool, std::string_view doc_id,
                  std::string_view source_path, std::string_view lifecycle) {
  auto done = storage::sqlite::execute(
      pool,
      "INSERT INTO documents (doc_id, source_path, source_title, source_type, content_hash, "
      "file_size, file_mtime_ms, knowledge_stage, lifecycle, embedding_model, index_version, "
      "created_at, updated_at) VALUES (?, ?, ?, 'note', 'h', 1, 1, 'raw', ?, 'bge-small-zh-v1.5', "
      "'4', '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z')",
      doc_id, source_path, std::string("title of ") + std::string(source_path), lifecycle);
  ASSERT_TRUE(done.has_value()) << done.error().to_string();
}

void add_chunk(const storage::sqlite::DbPool& pool, std::string_view chunk_id,
               std::string_view doc_id, int chunk_index, std::string_view text,
               std::optional<std::int64_t> start_char, std::optional<std::int64_t> end_char,
               std::string_view index_status, std::string_view lifecycle) {
  auto done = storage::sqlite::execute(
      pool,
      "INSERT INTO chunks (chunk_id, doc_id, chunk_index, chunk_text, token_count, content_hash, "
      "start_char, end_char, index_status, lifecycle, created_at, updated_at) VALUES (?, ?, ?, "
      "?, 1, 'h', ?, ?, ?, ?, '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z')",
      chunk_id, doc_id, chunk_index, text, start_char, end_char, index_status, lifecycle);
  ASSERT_TRUE(done.has_value()) << done.error().to_string();
}

}  // namespace quillmere::testing
