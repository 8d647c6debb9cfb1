// The sources of an answer as they leave the core, each written here and nowhere else: the
// stored card list (`sources_json` of an assistant message) and the per-source record of the
// desktop's ask reply. Both are compact JSON with numbers at the precision they were computed
// in (services/answer_json.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "retrieval/source_card.hpp"

namespace quillmere::services {

// A source card as the ask reply sends it: the citation number the answer gives it and the
// score of its vector distance (sent as "similarity"). The card's date is `create_time` here.
struct SourceDto {
  std::string source_id;
  std::optional<uint32_t> citation_number;  // absent when the answer does not cite it
  std::string chunk_id;
  std::string doc_id;
  std::string source_title;
  std::string source_path;
  std::optional<std::string> source_uri;
  std::string source_type;
  std::string knowledge_stage;
  int64_t importance = 0;
  std::vector<std::string> tags;
  std::optional<std::string> heading_path;
  std::string source_time;                  // the card's RFC 3339 instant
  std::string create_time;                  // the card's date
  std::optional<float> one_minus_distance;  // retrieval/distance_score.hpp
  std::optional<float> vector_distance;
  std::optional<float> bm25_score;
  double final_score = 0.0;
  std::string chunk_text;
  // True when the note is no longer in the vault (the desktop's live answer says so); written
  // only then.
  bool file_missing = false;

  // `one_minus_distance` of the card's distance; absent without one.
  static SourceDto from_hit(const retrieval::SourceCard& card,
                            std::optional<uint32_t> citation_number);

  bool operator==(const SourceDto&) const = default;
};

// Compact JSON, keys in field order; non-finite floats are null. The card writes its absent
// values as null; the reply record leaves out `source_uri`, `heading_path`, its score and the
// two recall values when absent, and writes the others as null.
std::string to_json(const retrieval::SourceCard& card);
std::string to_json(const SourceDto& dto);
// "[" the cards' objects joined by "," "]"; "[]" for none. The stored `sources_json`.
std::string sources_json(std::span<const retrieval::SourceCard> cards);
std::string sources_json(std::span<const SourceDto> dtos);

}  // namespace quillmere::services
