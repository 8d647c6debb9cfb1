/*
 * Implements the helpers that edit a temporary vault, query its database and compare the two with
 * the search stores. The edit helpers change only files, so an ingest has to run before the checks
 * can see an edit. One check cuts a note afresh and compares the result with its rows, the other
 * looks up every active chunk in the vector table. Both abort early where a later step would read
 * a missing value.
 */
#include "fixture.hpp"
#include "ingestion/ingest_run.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gmock/gmock.h>

#include <algorithm>
#include <set>

#include "domain/hash/hash.hpp"
#include "ingestion/chunker/chunker.hpp"
#include "ingestion/frontmatter/frontmatter.hpp"
#include "text/utf8.hpp"

namespace quillmere::ingestion::test {

namespace fs = std::filesystem;

// Only paths are set here; the other settings keep their defaults. No folder is created by this
// function.
config::Config test_config(const fs::path& root) {
  auto config = config::Config::defaults();
  config.vault_path = root / "vault";
  config.sqlite_path = root / "data" / "rag.sqlite";
  config.vector_table_path = root / "data" / "vectors";
  config.text_index_path = root / "data" / "text_index";
  config.model_cache_dir = QUILLMERE_TEST_MODELS_DIR;
  return config;
}

// Converts both character positions to byte offsets before cutting. For "中a" the range 1 to 2
// becomes bytes 3 to 4 and gives "a". Needs 0 <= start <= end, since the length is an unsigned
// difference.
std::string char_range(std::string_view text, int64_t start, int64_t end) {
  size_t from = text::utf8::byte_offset_of_char(text, static_cast<size_t>(start));
  size_t to = text::utf8::byte_offset_of_char(text, static_cast<size_t>(end));
  return std::string(text.substr(from, to - from));
}

SearchStores SearchStores::open(const config::Config& config, bool text_index_writable) {
  // The model comes first because its dimension sets the width of the vector table opened next.
  auto embedder = ok(providers::embedding::LocalEmbeddingProvider::from_config(config));
  auto vectors = ok(storage::vectors::VectorStore::open(config.vector_table_path, embedder->dim()));
  auto text_index = ok(
      storage::text_index::Bm25Index::open_or_create(config.text_index_path, text_index_writable));
  return {std::move(embedder), std::move(vectors), std::move(text_index)};
}

Result<IngestReport> ingest(const config::Config& config, const sql::DbPool& pool,
                            SearchStores& stores, const ProgressCallback& progress) {
  // Progress records follow the batches, so another batch size would also move the point at which
  // the crash test kills its child during indexing.
  indexer::IndexOptions options{
      .limit = std::nullopt, .batch_size = 64, .ensure_vector_index = true};
  return run_ingest(config, pool, *stores.embedder, stores.vectors, stores.text_index, options,
                    progress);
}

void VaultTest::write_note(std::string_view rel_path, std::string_view text) {
  testing::write_file(vault() / rel_path, text);
  // Must follow the write, which sets a modification time of its own.
  touch_note(rel_path);
}

void VaultTest::write_notes(const std::vector<testing::GeneratedNote>& notes) {
  for (const auto& note : notes) write_note(note.rel_path, note.text);
}

void VaultTest::touch_note(std::string_view rel_path) {
  // The first entry is the access time, the second the modification time. Whole seconds from a
  // counter make two quick edits differ, for example 1700000000 and 1700000001, whatever the clock
  // says.
  struct timespec times[2] = {{next_mtime_s_, 0}, {next_mtime_s_, 0}};
  ++next_mtime_s_;
  ASSERT_EQ(::utimensat(AT_FDCWD, (vault() / rel_path).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

void VaultTest::remove_note(std::string_view rel_path) {
  // A path that does not exist is no error here.
  fs::remove(vault() / rel_path);
}

void VaultTest::move_note(std::string_view from, std::string_view to) {
  // A rename does not create the target folder. The moved file keeps its modification time, as no
  // fresh one is set.
  fs::create_directories((vault() / to).parent_path());
  fs::rename(vault() / from, vault() / to);
}

void VaultTest::exec(std::string_view sql_text) {
  ok(sql::with_connection(pool(), [&](sql::Connection& c) { return c.execute_script(sql_text); }));
}

int64_t VaultTest::count(std::string_view sql_text) {
  return ok(sql::fetch_count(pool(), sql_text));
}

// The query must return a row and name its column "value": the outer optional, for a missing row,
// is dereferenced unchecked, and the inner one turns NULL into nullopt.
std::optional<std::string> VaultTest::text_of(std::string_view sql_text) {
  return *ok(sql::fetch_optional(pool(), sql_text,
                                 [](const sql::Row& row) { return row.optional_text("value"); }));
}

// Filters on the lifecycle of the chunk, not of the document. The order by position lets callers
// compare the result index by index.
std::vector<sql::ChunkRow> VaultTest::active_chunks(std::string_view rel_path) {
  return ok(sql::fetch_all(pool(),
                           "SELECT c.* FROM chunks c JOIN documents d ON d.doc_id = c.doc_id "
                           "WHERE d.source_path = ? AND c.lifecycle = 'active' "
                           "ORDER BY c.chunk_index",
                           sql::ChunkRow::from_row, rel_path));
}

void VaultTest::expect_current(std::string_view rel_path) {
  SCOPED_TRACE(std::string(rel_path));
  auto text = testing::read_file(vault() / rel_path);
  auto doc = document(rel_path);
  // Stops here when there is no row, because the lines below dereference it.
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->lifecycle, domain::Lifecycle::Active);
  // The hash covers the whole file, so an edit to the front matter alone changes it too.
  EXPECT_EQ(doc->content_hash, domain::hash::content_hash(text));

  auto front = frontmatter::parse(text);
  auto drafts = chunker::chunk_markdown(front.body, chunker::ChunkingOptions::from_config(config_));
  auto chunks = active_chunks(rel_path);
  // Has to stop on a mismatch, since the loop uses one index for both lists.
  ASSERT_EQ(chunks.size(), drafts.size());
  for (size_t i = 0; i < chunks.size(); ++i) {
    const auto& chunk = chunks[i];
    EXPECT_EQ(chunk.chunk_index, static_cast<int64_t>(i));
    EXPECT_EQ(chunk.chunk_text, drafts[i].chunk_text);
    EXPECT_EQ(chunk.heading_path, drafts[i].heading_path);
    // The id comes from document, position and chunk hash, so a chunk that moved to another
    // position without a new id is caught.
    EXPECT_EQ(chunk.chunk_id, domain::hash::chunk_id(doc->doc_id, i, chunk.content_hash));
    // Offsets count characters of the whole note, front matter included.
    EXPECT_EQ(char_range(text, chunk.start_char.value(), chunk.end_char.value()), chunk.chunk_text);
  }
}

}  // namespace quillmere::ingestion::test

namespace quillmere::ingestion::test {

void VaultTest::expect_stores_match() {
  auto chunks = ok(sql::fetch_all(
      pool(),
      "SELECT c.*, d.source_title, d.source_path, d.source_uri, d.source_type, "
      "d.knowledge_stage, d.importance, d.expire_at, d.tags, d.lifecycle AS doc_lifecycle, "
      "d.file_mtime_ms AS doc_mtime_ms FROM chunks c JOIN documents d USING (doc_id) "
      "WHERE c.lifecycle = 'active' AND d.lifecycle = 'active'",
      sql::ChunkDocRow::from_row));
  // Used twice: as the search limit, so that no row is left out, and as the expected number of
  // hits.
  auto rows = ok(stores().vectors.count_rows());
  for (const auto& row : chunks) {
    SCOPED_TRACE(row.source_path + " #" + std::to_string(row.chunk.chunk_index));
    EXPECT_EQ(row.chunk.index_status, domain::IndexStatus::Indexed);
    ASSERT_TRUE(row.embedding.has_value());
    // Its own row lies at distance 0. Repeated text (a very long line cut into equal
    // pieces) embeds alike, so twins may tie with it: look through the whole table.
    auto hits = ok(stores().vectors.search(*row.embedding, rows));
    auto own = std::find_if(hits.begin(), hits.end(),
                            [&](const auto& hit) { return hit.chunk_id == row.chunk.chunk_id; });
    ASSERT_NE(own, hits.end());
    EXPECT_NEAR(own->distance, 0.0f, 1e-4f);
    // No chunk id carries two vector rows.
    std::set<std::string> unique;
    for (const auto& hit : hits) unique.insert(hit.chunk_id);
    EXPECT_EQ(unique.size(), hits.size());
    // With as many hits as rows, the search returned the whole table, so the uniqueness check
    // above covers every row.
    EXPECT_EQ(hits.size(), rows);
  }
}

}  // namespace quillmere::ingestion::test
