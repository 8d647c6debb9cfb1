/*
 * Gives pipeline tests a vault whose notes they can write, move and remove, and checks what an
 * ingest stored against the files themselves. Notes go through write_note(), which also stamps a
 * controlled modification time. After an ingest, tests query the database through count() and
 * text_of(), or call expect_current(), which works out the expected chunks afresh from the note.
 */
#include "fixture.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include "domain/hash/hash.hpp"
#include "ingestion/chunker/chunker.hpp"
#include "ingestion/frontmatter/frontmatter.hpp"
#include "text/utf8.hpp"

namespace quillmere::ingestion::test {

namespace fs = std::filesystem;

config::Config test_config(const fs::path& root) {
  auto config = config::Config::defaults();
  config.vault_path = root / "vault";
  config.sqlite_path = root / "data" / "rag.sqlite";
  config.vector_table_path = root / "data" / "vectors";
  config.text_index_path = root / "data" / "text_index";
  config.model_cache_dir = QUILLMERE_TEST_MODELS_DIR;
  return config;
}

// Offsets count characters, while substr counts bytes, so both ends are converted first. In "会议ab"
// the range 1 to 3 becomes bytes 3 to 7 and gives "议a".
std::string char_range(std::string_view text, int64_t start, int64_t end) {
  size_t from = text::utf8::byte_offset_of_char(text, static_cast<size_t>(start));
  size_t to = text::utf8::byte_offset_of_char(text, static_cast<size_t>(end));
  return std::string(text.substr(from, to - from));
}

void VaultTest::write_note(std::string_view rel_path, std::string_view text) {
  testing::write_file(vault() / rel_path, text);
  touch_note(rel_path);
}

void VaultTest::write_notes(const std::vector<testing::GeneratedNote>& notes) {
  for (const auto& note : notes) write_note(note.rel_path, note.text);
}

void VaultTest::touch_note(std::string_view rel_path) {
  // Access and modification time are set to a whole second from a counter that goes up with each
  // call. Two writes in quick succession therefore get different times, whatever the clock or the
  // file system's precision.
  struct timespec times[2] = {{next_mtime_s_, 0}, {next_mtime_s_, 0}};
  ++next_mtime_s_;
  ASSERT_EQ(::utimensat(AT_FDCWD, (vault() / rel_path).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

void VaultTest::remove_note(std::string_view rel_path) {
  fs::remove(vault() / rel_path);
}

void VaultTest::move_note(std::string_view from, std::string_view to) {
  fs::create_directories((vault() / to).parent_path());
  // A rename keeps the file's modification time, so a moved note differs only in its path.
  fs::rename(vault() / from, vault() / to);
}

void VaultTest::exec(std::string_view sql_text) {
  ok(sql::with_connection(pool(), [&](sql::Connection& c) { return c.execute_script(sql_text); }));
}

int64_t VaultTest::count(std::string_view sql_text) {
  return ok(sql::fetch_count(pool(), sql_text));
}

std::optional<std::string> VaultTest::text_of(std::string_view sql_text) {
  // The query must return a row and name its column "value"; the empty result stands for an SQL
  // NULL in that row.
  return *ok(sql::fetch_optional(pool(), sql_text,
                                 [](const sql::Row& row) { return row.optional_text("value"); }));
}

// Ordered by chunk_index so that expect_current() can compare chunks and drafts position by
// position.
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
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->lifecycle, domain::Lifecycle::Active);
  EXPECT_EQ(doc->content_hash, domain::hash::content_hash(text));

  auto front = frontmatter::parse(text);
  auto drafts = chunker::chunk_markdown(front.body, chunker::ChunkingOptions::from_config(config_));
  auto chunks = active_chunks(rel_path);
  // A fatal check, because the loop indexes drafts by the position in chunks.
  ASSERT_EQ(chunks.size(), drafts.size());
  for (size_t i = 0; i < chunks.size(); ++i) {
    const auto& chunk = chunks[i];
    EXPECT_EQ(chunk.chunk_index, static_cast<int64_t>(i));
    EXPECT_EQ(chunk.chunk_text, drafts[i].chunk_text);
    EXPECT_EQ(chunk.heading_path, drafts[i].heading_path);
    EXPECT_EQ(chunk.chunk_id, domain::hash::chunk_id(doc->doc_id, i, chunk.content_hash));
    // Offsets count characters of the whole note, front matter included.
    EXPECT_EQ(char_range(text, chunk.start_char.value(), chunk.end_char.value()), chunk.chunk_text);
  }
}

}  // namespace quillmere::ingestion::test
