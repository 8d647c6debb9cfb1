// The records that rows of `documents` and `chunks` are read into. Columns are looked up
// by name, so a statement may select more columns than a record uses, in any order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/enums.hpp"
#include "error.hpp"
#include "storage/sqlite/statement.hpp"

namespace quillmere::storage::sqlite {

// The version of the index layout: written into every document (a stored document with
// another version is re-chunked) and reported by the status and the health checks.
inline constexpr std::string_view kIndexVersion = "4";

// One row of `documents`.
struct DocumentRow {
  std::string doc_id;
  std::string source_path;
  std::optional<std::string> source_uri;
  std::string source_title;
  domain::SourceType source_type;
  std::string content_hash;
  std::int64_t file_size;
  std::int64_t file_mtime_ms;
  domain::KnowledgeStage knowledge_stage;
  std::int64_t importance;
  std::optional<std::string> expire_at;
  std::vector<std::string> tags;
  domain::Lifecycle lifecycle;
  std::string embedding_model;
  std::string index_version;
  std::optional<std::string> indexed_at;
  std::optional<std::string> deleted_at;
  std::string created_at;
  std::string updated_at;
  // Set when the user took the note out of the knowledge base ("archived", "forgotten").
  std::optional<std::string> excluded_reason{};

  // Fails with Storage for a missing, NULL or mistyped column and with Invalid for an
  // unknown enumeration word; `tags` never fails (unreadable gives none).
  static Result<DocumentRow> from_row(const Row& row);
};

// The chunk columns that retrieval and indexing use.
struct ChunkRow {
  std::string chunk_id;
  std::string doc_id;
  std::int64_t chunk_index;
  std::optional<std::string> heading_path;
  std::string chunk_text;
  std::int64_t token_count;
  std::string content_hash;
  std::optional<std::int64_t> start_char;
  std::optional<std::int64_t> end_char;
  domain::IndexStatus index_status;
  std::optional<std::string> index_error;

  static Result<ChunkRow> from_row(const Row& row);
};

// Whether a chunk read brings each chunk's stored vector (2 KiB a chunk) along.
enum class VectorColumn : bool { Omit, Include };

// One row of the chunk-and-document join. `source_type` and `knowledge_stage` are the
// stored words, unparsed; `doc_lifecycle` is the lifecycle retrieval must respect
// ("archived" or "deleted" when the user excluded the document).
struct ChunkDocRow {
  ChunkRow chunk;
  std::string source_title;
  std::string source_path;
  std::optional<std::string> source_uri;
  std::string source_type;
  std::string knowledge_stage;
  std::int64_t importance;
  std::optional<std::string> expire_at;
  std::vector<std::string> tags;
  // None when the chunk has no usable stored vector, or the read left vectors out.
  std::optional<std::vector<float>> embedding;
  std::string doc_lifecycle;
  std::int64_t doc_mtime_ms;

  static Result<ChunkDocRow> from_row(const Row& row);
};

}  // namespace quillmere::storage::sqlite
