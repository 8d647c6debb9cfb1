/*
 * Turns one note's text into its document row and chunk rows. The front matter is parsed first;
 * the body it leaves is chunked and gives the title, while its fields fill the document. Both
 * kinds of row share the document id made from the vault-relative path.
 */
#include "ingestion/pipeline/note_records.hpp"

#include "domain/hash/hash.hpp"
#include "ingestion/frontmatter/frontmatter.hpp"
#include "ingestion/pipeline/document_metadata.hpp"
#include "ingestion/pipeline/pipeline.hpp"
#include "storage/sqlite/rows.hpp"

namespace quillmere::ingestion::pipeline {
namespace {

constexpr int64_t kDefaultImportance = 3;

std::vector<storage::sqlite::ChunkInsert> chunk_rows(const std::string& doc_id,
                                                     std::string_view body, size_t body_start,
                                                     const chunker::ChunkingOptions& options) {
  std::vector<storage::sqlite::ChunkInsert> rows;
  for (auto& draft : chunker::chunk_markdown(body, options)) {
    // The hash is taken before the text is moved into the row, and the chunk id is built before
    // the hash is moved, as initializers run in the order written. The id depends on document,
    // position and text, so an edit to the text changes the id's input.
    auto hash = domain::hash::content_hash(draft.chunk_text);
    rows.push_back({
        .chunk_id = domain::hash::chunk_id(doc_id, draft.chunk_index, hash),
        .doc_id = doc_id,
        .chunk_index = static_cast<int64_t>(draft.chunk_index),
        .heading_path = std::move(draft.heading_path),
        .chunk_text = std::move(draft.chunk_text),
        .token_count = static_cast<int64_t>(draft.token_count),
        .content_hash = std::move(hash),
        .start_char = static_cast<int64_t>(draft.start_char + body_start),
        .end_char = static_cast<int64_t>(draft.end_char + body_start),
    });
  }
  return rows;
}

}  // namespace

NoteSettings NoteSettings::from_config(const config::Config& config) {
  return {config.embedding_model, chunker::ChunkingOptions::from_config(config),
          config.source_title_max_chars};
}

NoteRecords build_note_records(const VaultFile& file, std::string_view text,
                               std::string content_hash, const NoteSettings& settings) {
  // Stage and importance that the front matter does not give fall back to Raw and 3.
  auto front = frontmatter::parse(text);
  auto doc_id = domain::hash::doc_id(file.rel_path);
  NoteRecords records;
  records.fm_warnings = front.warnings.size();
  // Has to come before the document is filled, which moves `doc_id` away.
  records.chunks = chunk_rows(doc_id, front.body, front.body_start_char, settings.chunking);
  records.document = {
      .doc_id = std::move(doc_id),
      .source_path = file.rel_path,
      .source_uri = obsidian_uri(file.rel_path),
      .source_title = document_title(front.body, file.rel_path, settings.title_max_chars),
      .source_type = infer_source_type(file.rel_path, file.ext),
      .content_hash = std::move(content_hash),
      .file_size = static_cast<int64_t>(file.file_size),
      .file_mtime_ms = file.mtime_ms,
      .knowledge_stage = front.knowledge_stage.value_or(domain::KnowledgeStage::Raw),
      .importance = front.importance.value_or(kDefaultImportance),
      .expire_at = std::move(front.expire_at),
      .tags = std::move(front.tags),
      .embedding_model = settings.embedding_model,
      .index_version = std::string(storage::sqlite::kIndexVersion),
  };
  return records;
}

}  // namespace quillmere::ingestion::pipeline
