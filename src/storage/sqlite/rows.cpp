/*
 * Turns result rows into document and chunk structs, looking columns up by name. Each from_row()
 * fills its struct through a FieldReader, whose finish() produces the Result, while tags are read
 * from the row directly. ChunkDocRow::from_row() runs ChunkRow::from_row() on the same joined row,
 * so its queries must supply the columns of both.
 */
#include "storage/sqlite/rows.hpp"

#include "storage/sqlite/codecs.hpp"
#include "storage/sqlite/field_reader.hpp"

namespace quillmere::storage::sqlite {
namespace {

// A missing `tags` column reads as empty text. Tags bypass the FieldReader and carry no Result, so
// they have no way to report a failure.
std::vector<std::string> read_tags(const Row& row) {
  return parse_tags(row.text_if_present("tags").value_or(""));
}

}  // namespace

Result<DocumentRow> DocumentRow::from_row(const Row& row) {
  FieldReader f(row);
  // Designated initialisers must follow the struct's declaration order, so a new field goes at the
  // matching position in both.
  DocumentRow d{
      .doc_id = f.text("doc_id"),
      .source_path = f.text("source_path"),
      .source_uri = f.optional_text("source_uri"),
      .source_title = f.text("source_title"),
      .source_type = f.parsed("source_type", &get_source_type),
      .content_hash = f.text("content_hash"),
      .file_size = f.int64("file_size"),
      .file_mtime_ms = f.int64("file_mtime_ms"),
      .knowledge_stage = f.parsed("knowledge_stage", &get_knowledge_stage),
      .importance = f.int64("importance"),
      .expire_at = f.optional_text("expire_at"),
      .tags = read_tags(row),
      .lifecycle = f.parsed("lifecycle", &get_lifecycle),
      .embedding_model = f.text("embedding_model"),
      .index_version = f.text("index_version"),
      .indexed_at = f.optional_text("indexed_at"),
      .deleted_at = f.optional_text("deleted_at"),
      .created_at = f.text("created_at"),
      .updated_at = f.text("updated_at"),
      // A database read without upgrading may predate the column: nothing is excluded there.
      .excluded_reason = row.text_if_present("excluded_reason"),
  };
  return f.finish(std::move(d));
}

Result<ChunkRow> ChunkRow::from_row(const Row& row) {
  FieldReader f(row);
  ChunkRow c{
      .chunk_id = f.text("chunk_id"),
      .doc_id = f.text("doc_id"),
      .chunk_index = f.int64("chunk_index"),
      .heading_path = f.optional_text("heading_path"),
      .chunk_text = f.text("chunk_text"),
      .token_count = f.int64("token_count"),
      .content_hash = f.text("content_hash"),
      .start_char = f.optional_int64("start_char"),
      .end_char = f.optional_int64("end_char"),
      .index_status = f.parsed("index_status", &get_index_status),
      .index_error = f.optional_text("index_error"),
  };
  return f.finish(std::move(c));
}

// The joined query has to name the document's columns `doc_lifecycle` and `doc_mtime_ms`;
// `content_hash` is read as the chunk's.
Result<ChunkDocRow> ChunkDocRow::from_row(const Row& row) {
  auto chunk = ChunkRow::from_row(row);
  if (!chunk) return fail(chunk.error());
  std::optional<std::vector<float>> embedding;
  if (auto blob = get_embedding(row)) {
    auto vector = decode_embedding_blob(std::move(*blob));
    // A blob that decodes to no numbers leaves `embedding` unset, like a missing one, so a set
    // value holds at least one number.
    if (!vector.empty()) embedding = std::move(vector);
  }
  FieldReader f(row);
  // `source_type` and `knowledge_stage` stay plain text here, while DocumentRow converts them
  // through parsed().
  ChunkDocRow r{
      .chunk = std::move(*chunk),
      .source_title = f.text("source_title"),
      .source_path = f.text("source_path"),
      .source_uri = f.optional_text("source_uri"),
      .source_type = f.text("source_type"),
      .knowledge_stage = f.text("knowledge_stage"),
      .importance = f.int64("importance"),
      .expire_at = f.optional_text("expire_at"),
      .tags = read_tags(row),
      .embedding = std::move(embedding),
      .doc_lifecycle = f.text("doc_lifecycle"),
      .doc_mtime_ms = f.int64("doc_mtime_ms"),
  };
  return f.finish(std::move(r));
}

}  // namespace quillmere::storage::sqlite
