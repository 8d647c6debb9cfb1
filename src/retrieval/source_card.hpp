// The source of one numbered evidence block, cited or not. The answer carries the list
// and the assistant message stores it as JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::retrieval {

struct SourceCard {
  std::string source_id;  // "S" and the block number, such as S3
  std::string chunk_id;
  std::string doc_id;
  std::string source_title;  // in full
  std::string source_path;
  std::optional<std::string> source_uri;
  std::string source_type;
  std::string knowledge_stage;  // "opinion", "digest" or "raw"
  int64_t importance = 0;
  std::vector<std::string> tags;
  std::optional<std::string> heading_path;
  std::string doc_time;     // UTC date of the modification time, %Y-%m-%d
  std::string source_time;  // the same instant, RFC 3339 with whole seconds and Z
  std::string chunk_text;   // untrimmed, uncut
  std::optional<float> vector_distance;
  std::optional<float> bm25_score;
  double final_score = 0.0;

  bool operator==(const SourceCard&) const = default;
};

}  // namespace quillmere::retrieval
