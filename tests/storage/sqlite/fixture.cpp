/*
 * Gives the database tests their pools, raw SQL access and rows, passing each database result
 * through ok() so callers get plain values. The two builders touch no database: they derive ids
 * and hashes from their arguments, so the same path or text gives the same hash in any test.
 * add_document joins the two halves, writing the document before the chunks that carry its id.
 */
#include "fixture.hpp"

#include <vector>

#include "domain/hash/hash.hpp"

namespace quillmere::storage::sqlite::test {

DbPool unmigrated_pool(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  // The opener holds its own copy of the path, since a pool can call it again for later
  // connections after this function has returned.
  return ok(DbPool::open([path]() -> Result<Connection> {
    auto connection = Connection::open(path, OpenMode::ReadWriteCreate, std::chrono::seconds(5));
    if (!connection) return connection;
    // SQLite keeps this setting per connection, so it is set at each open.
    if (auto set = connection->execute_script("PRAGMA foreign_keys = ON;"); !set) {
      return fail(set.error());
    }
    return connection;
  }));
}

void exec(const DbPool& pool, std::string_view sql) {
  ok(with_connection(pool, [&](Connection& c) { return c.execute_script(sql); }));
}

std::int64_t count(const DbPool& pool, std::string_view sql) {
  return ok(fetch_count(pool, sql));
}

std::optional<std::string> text_of(const DbPool& pool, std::string_view sql) {
  auto value = ok(fetch_optional(pool, sql, [](const Row& row) {
    return Result<std::optional<std::string>>(row.text_if_present("value"));
  }));
  // No row and a row holding NULL both come back as nullopt.
  return value ? *value : std::nullopt;
}

DocumentUpsert make_document(std::string_view source_path) {
  return DocumentUpsert{
      .doc_id = domain::hash::doc_id(source_path),
      .source_path = std::string(source_path),
      .source_uri = "obsidian://open?file=" + std::string(source_path),
      .source_title = "Title of " + std::string(source_path),
      .source_type = domain::SourceType::Note,
      .content_hash = domain::hash::content_hash(source_path),
      .file_size = 100,
      .file_mtime_ms = 1700000000000,
      .knowledge_stage = domain::KnowledgeStage::Opinion,
      .importance = 4,
      .expire_at = std::nullopt,
      .tags = {"rag", "notes"},
      .embedding_model = "bge-small-zh-v1.5",
      .index_version = "4",
  };
}

ChunkInsert make_chunk(const DocumentUpsert& doc, std::int64_t index, std::string_view text) {
  auto hash = domain::hash::content_hash(text);
  // The index is part of the id, so equal texts at two positions of a document stay two chunks.
  // Offsets count bytes: "text 2" at index 2 spans 200 to 206.
  return ChunkInsert{
      .chunk_id = domain::hash::chunk_id(doc.doc_id, static_cast<std::uint64_t>(index), hash),
      .doc_id = doc.doc_id,
      .chunk_index = index,
      .heading_path = "# Heading",
      .chunk_text = std::string(text),
      .token_count = static_cast<std::int64_t>(text.size() / 4 + 1),
      .content_hash = hash,
      .start_char = index * 100,
      .end_char = index * 100 + static_cast<std::int64_t>(text.size()),
  };
}

DocumentUpsert DbTest::add_document(std::string_view source_path, int chunks) {
  auto doc = make_document(source_path);
  ok(upsert_document(pool(), doc));
  std::vector<ChunkInsert> rows;
  for (int i = 0; i < chunks; ++i) rows.push_back(make_chunk(doc, i, "text " + std::to_string(i)));
  ok(insert_chunks(pool(), rows));
  return doc;
}

}  // namespace quillmere::storage::sqlite::test
