// The sources of an answer as they leave the core: the stored card list (`sources_json` of
// an assistant message) and the per-source record of the desktop's ask reply.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "retrieval/source_card.hpp"

namespace quillmere::services {

// A source card as the ask reply sends it: the citation number the answer gives it and a
// similarity derived from its vector distance. The card's date is `create_time` here.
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
  std::string source_time;  // the card's RFC 3339 instant
  std::string create_time;  // the card's date
  std::optional<float> similarity;
  std::optional<float> vector_distance;
  std::optional<float> bm25_score;
  double final_score = 0.0;
  std::string chunk_text;

  // similarity = 1 − distance clamped to [0, 1] in 32-bit arithmetic; absent without a
  // distance.
  static SourceDto from_hit(const retrieval::SourceCard& card,
                            std::optional<uint32_t> citation_number);

  bool operator==(const SourceDto&) const = default;
};

// Compact JSON, keys in field order; absent values and non-finite floats are null.
std::string to_json(const retrieval::SourceCard& card);
std::string to_json(const SourceDto& dto);
// "[" the cards' objects joined by "," "]"; "[]" for none. The stored `sources_json`.
std::string sources_json(std::span<const retrieval::SourceCard> cards);
std::string sources_json(std::span<const SourceDto> dtos);

}  // namespace quillmere::services
