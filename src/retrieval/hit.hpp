// One candidate chunk with its document's fields and its scores: the unit every
// retrieval stage works on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/enums.hpp"

namespace quillmere::retrieval {

// How much of a question's content words (retrieval/content_words.hpp) a hit holds. A hit
// that was never compared counts as holding some, which leaves the grading to its scores.
enum class ContentMatch : uint8_t { SomeWords, NoWords, AllWords };

struct SearchHit {
  std::string chunk_id;
  std::string doc_id;
  std::string source_title;
  std::string source_path;  // vault-relative
  std::optional<std::string> source_uri;
  std::string source_type;  // as stored
  domain::KnowledgeStage knowledge_stage = domain::KnowledgeStage::Raw;
  int64_t importance = 0;
  std::optional<std::string> heading_path;
  std::string chunk_text;
  std::optional<int64_t> start_char;
  std::optional<int64_t> end_char;
  std::vector<std::string> tags;
  int64_t doc_mtime_ms = 0;
  std::optional<std::string> expire_at;  // as stored; the filters parse it
  domain::Lifecycle doc_lifecycle = domain::Lifecycle::Active;
  std::optional<size_t> vector_rank;  // 1-based position in the vector recall list
  std::optional<float> vector_distance;
  std::optional<size_t> bm25_rank;  // 1-based position in the keyword recall list
  std::optional<float> bm25_score;
  double rrf_score = 0.0;
  double name_score = 0.0;
  double final_score = 0.0;
  ContentMatch content_match = ContentMatch::SomeWords;

  // A hit of a chunk-and-document row (storage::sqlite::ChunkDocRow): no ranks, no recall
  // values, zero scores. A stage that does not parse becomes raw, a lifecycle active.
  template <class Row>
  static SearchHit from_row(const Row& row);

  bool operator==(const SearchHit&) const = default;
};

domain::KnowledgeStage stage_or_raw(std::string_view stored);
domain::Lifecycle lifecycle_or_active(std::string_view stored);

template <class Row>
SearchHit SearchHit::from_row(const Row& row) {
  SearchHit hit;
  hit.chunk_id = row.chunk.chunk_id;
  hit.doc_id = row.chunk.doc_id;
  hit.source_title = row.source_title;
  hit.source_path = row.source_path;
  hit.source_uri = row.source_uri;
  hit.source_type = row.source_type;
  hit.knowledge_stage = stage_or_raw(row.knowledge_stage);
  hit.importance = row.importance;
  hit.heading_path = row.chunk.heading_path;
  hit.chunk_text = row.chunk.chunk_text;
  hit.start_char = row.chunk.start_char;
  hit.end_char = row.chunk.end_char;
  hit.tags = row.tags;
  hit.doc_mtime_ms = row.doc_mtime_ms;
  hit.expire_at = row.expire_at;
  hit.doc_lifecycle = lifecycle_or_active(row.doc_lifecycle);
  return hit;
}

}  // namespace quillmere::retrieval
