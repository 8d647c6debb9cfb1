/*
 * Checks how the vector and keyword result lists are merged by rank and how the merged candidates
 * become search hits. Fusion looks at positions in the two lists, adds up a weighted share for
 * each and sorts by the sum; the candidates are then joined with their database rows by chunk id.
 * The functions are templates over the record and row types, so the plain structs here replace the
 * storage layer and no database is needed.
 */
#include <gtest/gtest.h>

#include <unordered_map>

#include "retrieval/fusion.hpp"

namespace quillmere::retrieval {
namespace {

// The stores' hit records, as fusion reads them.
struct VectorHitRecord {
  std::string chunk_id;
  float distance;
};
struct KeywordHitRecord {
  std::string chunk_id;
  float score;
};

// Weights are 0.6 for the vector list and 0.4 for the keyword list, with a constant of 60, so an
// entry at rank r adds weight / (60 + r). Ranks start at 1.
std::vector<FusedCandidate> fuse(const std::vector<VectorHitRecord>& vectors,
                                 const std::vector<KeywordHitRecord>& keywords) {
  return rrf_fuse(vectors, keywords, 0.6, 0.4, 60.0);
}

TEST(Fusion, RanksCountRepeatsAndScoresAddUp) {
  // The second x adds no score and does not change x's rank or distance, but it still uses up rank
  // 2, which puts y at rank 3. y gets 0.6/63 + 0.4/61, about 0.0161, ahead of x with 0.6/61, about
  // 0.0098, and z with 0.4/62, about 0.0065.
  std::vector<FusedCandidate> fused =
      fuse({{"x", 0.2f}, {"x", 0.3f}, {"y", 0.5f}}, {{"y", 12.0f}, {"z", 3.0f}});
  ASSERT_EQ(fused.size(), 3u);
  const FusedCandidate& y = fused[0];
  EXPECT_EQ(y.chunk_id, "y");
  EXPECT_EQ(y.vector_rank, 3u);
  EXPECT_EQ(y.vector_distance, 0.5f);
  EXPECT_EQ(y.bm25_rank, 1u);
  EXPECT_EQ(y.bm25_score, 12.0f);
  EXPECT_DOUBLE_EQ(y.rrf_score, 0.6 / 63 + 0.4 / 61);
  EXPECT_EQ(fused[1], (FusedCandidate{"x", 1, 0.2f, std::nullopt, std::nullopt, 0.6 / 61}));
  EXPECT_EQ(fused[2], (FusedCandidate{"z", std::nullopt, std::nullopt, 2, 3.0f, 0.4 / 62}));
}

// Rank 1 in both lists gives (0.6 + 0.4) / 61. The last keyword hit has rank 40 and gives 0.4 /
// 100 = 0.004. All keyword scores are equal here, so the difference comes from position alone.
TEST(Fusion, FirstInBothListsScoresOneOverSixtyOne) {
  std::vector<KeywordHitRecord> keywords;
  for (int i = 0; i < 40; ++i) keywords.push_back({"k" + std::to_string(i), 1.0f});
  keywords[0].chunk_id = "top";
  std::vector<FusedCandidate> fused = fuse({{"top", 0.1f}}, keywords);
  EXPECT_DOUBLE_EQ(fused.front().rrf_score, 1.0 / 61);
  EXPECT_EQ(fused.back().chunk_id, "k39");
  EXPECT_DOUBLE_EQ(fused.back().rrf_score, 0.004);
}

// c_ab and c_a both score 0.5/61, q and b both 0.5/62. Within each pair the smaller id comes
// first, and c_a sorts before c_ab because it is a prefix of it. This makes the order the same on
// every run.
TEST(Fusion, EqualScoresOrderByChunkIdAndEmptyInputsGiveNothing) {
  // Equal weights tie the first and the second entries of both lists.
  std::vector<FusedCandidate> fused =
      rrf_fuse(std::vector<VectorHitRecord>{{"c_ab", 0.1f}, {"q", 0.2f}},
               std::vector<KeywordHitRecord>{{"c_a", 1.0f}, {"b", 0.5f}}, 0.5, 0.5, 60.0);
  std::vector<std::string> order;
  for (const auto& c : fused) order.push_back(c.chunk_id);
  EXPECT_EQ(order, (std::vector<std::string>{"c_a", "c_ab", "b", "q"}));
  EXPECT_TRUE(fuse({}, {}).empty());
}

// The storage layer's chunk-and-document row, as hits are built from it.
struct ChunkFields {
  std::string chunk_id, doc_id;
  std::optional<std::string> heading_path;
  std::string chunk_text;
  std::optional<int64_t> start_char, end_char;
};
struct Row {
  ChunkFields chunk;
  std::string source_title, source_path;
  std::optional<std::string> source_uri;
  // Stage and lifecycle are plain text in a row; building a hit turns them into enum values.
  std::string source_type, knowledge_stage;
  int64_t importance = 0;
  std::optional<std::string> expire_at;
  std::vector<std::string> tags;
  std::string doc_lifecycle;
  int64_t doc_mtime_ms = 0;
};

// A minimal row whose optional fields are empty, so a test can tell a missing value from an empty
// one.
Row row(std::string id, std::string stage = "raw", std::string lifecycle = "active") {
  Row r;
  r.chunk.chunk_id = std::move(id);
  r.chunk.doc_id = "d1";
  r.chunk.chunk_text = "text";
  r.knowledge_stage = std::move(stage);
  r.doc_lifecycle = std::move(lifecycle);
  return r;
}

// Case and surrounding spaces do not matter. Unknown words fall back to Raw and Active, so a row
// with an odd value still yields a usable hit.
TEST(HitsFromRows, ParseStageAndLifecycleLeniently) {
  struct Case {
    std::string stage, lifecycle;
    domain::KnowledgeStage parsed_stage;
    domain::Lifecycle parsed_lifecycle;
  };
  const Case cases[] = {
      {"OPINION ", "ARCHIVED", domain::KnowledgeStage::Opinion, domain::Lifecycle::Archived},
      {" digest", "deleted", domain::KnowledgeStage::Digest, domain::Lifecycle::Deleted},
      {"draft", "gone", domain::KnowledgeStage::Raw, domain::Lifecycle::Active},
  };
  for (const auto& c : cases) {
    SearchHit hit = SearchHit::from_row(row("c1", c.stage, c.lifecycle));
    EXPECT_EQ(hit.knowledge_stage, c.parsed_stage) << c.stage;
    EXPECT_EQ(hit.doc_lifecycle, c.parsed_lifecycle) << c.lifecycle;
  }
}

TEST(HitsFromRows, CopiesFieldsAndLeavesScoresEmpty) {
  Row r = row("c1");
  r.source_title = "T";
  r.source_path = "a/b.md";
  r.source_type = "webclip";
  r.importance = 4;
  r.chunk.start_char = 5;
  r.tags = {"x"};
  r.doc_mtime_ms = 77;
  r.expire_at = "2024-01-01";
  SearchHit hit = SearchHit::from_row(r);
  EXPECT_EQ(hit.source_uri, std::nullopt);  // NULL stays absent, not empty
  EXPECT_EQ(hit.heading_path, std::nullopt);
  EXPECT_EQ(hit.start_char, 5);
  EXPECT_EQ(hit.end_char, std::nullopt);
  EXPECT_EQ(hit.expire_at, "2024-01-01");
  EXPECT_EQ(
      std::tie(hit.source_title, hit.source_path, hit.source_type, hit.importance, hit.tags,
               hit.doc_mtime_ms, hit.chunk_text),
      std::make_tuple("T", "a/b.md", "webclip", 4, std::vector<std::string>{"x"}, 77, "text"));
  // A row knows nothing about the search that found it, so ranks, distance and keyword score stay
  // unset until a fused candidate supplies them.
  EXPECT_FALSE(hit.vector_rank || hit.vector_distance || hit.bm25_rank || hit.bm25_score);
  EXPECT_EQ(hit.rrf_score + hit.name_score + hit.final_score, 0.0);
}

// The hits follow the order of the fused list, not that of the map. "gone" has no row and is left
// out without leaving a gap.
TEST(HitsFromRows, FusedCandidatesWithoutRowsAreSkipped) {
  const std::vector<FusedCandidate> fused{{"c2", 1, 0.3f, std::nullopt, std::nullopt, 0.02},
                                          {"gone", 2, 0.4f, std::nullopt, std::nullopt, 0.015},
                                          {"c1", std::nullopt, std::nullopt, 1, 40.0f, 0.01}};
  std::unordered_map<std::string, Row> rows{{"c1", row("c1")}, {"c2", row("c2")}};
  std::vector<SearchHit> hits = rows_to_new_hits<Row>(fused, rows);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].chunk_id, "c2");
  EXPECT_EQ(hits[0].vector_rank, 1u);
  EXPECT_EQ(hits[0].vector_distance, 0.3f);
  EXPECT_EQ(hits[0].rrf_score, 0.02);
  // The final score starts out equal to the fused score.
  EXPECT_EQ(hits[0].final_score, 0.02);
  EXPECT_EQ(hits[1].chunk_id, "c1");
  EXPECT_EQ(hits[1].bm25_rank, 1u);
  EXPECT_EQ(hits[1].bm25_score, 40.0f);
  EXPECT_EQ(hits[1].vector_rank, std::nullopt);
  EXPECT_TRUE(rows_to_new_hits<Row>(fused, {}).empty());
}

}  // namespace
}  // namespace quillmere::retrieval
