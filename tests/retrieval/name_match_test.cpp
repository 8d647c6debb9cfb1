#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "retrieval/name_match.hpp"

namespace quillmere::retrieval {
namespace {

using Terms = std::vector<std::string>;
using testing::make_hit;

TEST(NameMatch, WholeQuestionKeyOrThreeQuartersOfTheTerms) {
  struct Case {
    Terms terms;
    std::string question, path, title;
    double score;
  };
  const Case cases[] = {
      {{"项目周报", "2024"}, "项目周报 2024", "notes/项目周报-2024.md", "", 1.0},
      {{"项目周报"}, "项目周报 2024", "a.md", "《项目周报·2024》", 1.0},
      {{"周报笔记"}, "周报笔记", "周报笔记.md", "周报笔记", 0.0},  // a 4-character key
      {{}, "项目周报 2024", "notes/项目周报-2024.md", "", 0.0},
      {{"garden", "budget", "notes", "winter"},
       "garden budget notes winter",
       "x.md",
       "Garden budget notes",
       0.675},
      {{"garden", "budget", "winter"}, "garden budget winter", "x.md", "Garden budget notes", 0.0},
      {{"garden", "notes"}, "my garden notes?", "Notes/Garden.md", "", 0.9},
      {{"notes/garden", "budget"}, "?", "Notes\\Garden\\Budget.md", "", 0.9},
      {{"garden"}, "my garden", "garden.md", "garden", 0.0},  // one term never scores
      {{"garden"}, "garden?", "my-garden.md", "", 1.0},       // whole key of six characters
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(name_match_score(c.terms, c.question, c.path, c.title), c.score)
        << c.question << " / " << c.path;
}

TEST(NameMatch, KeysPatternsAndScoreMerging) {
  EXPECT_EQ(normalize_name_key("Ab-c_D 1.2/ΣΑ"), "abcd12σα");  // each character on its own
  EXPECT_EQ(name_search_text("a%b_c"), "abc");
  EXPECT_EQ(name_search_text("%_"), "");

  std::vector<SearchHit> hits{make_hit("c1"), make_hit("c2")};
  hits[1].name_score = 0.7;
  add_name_match(hits, make_hit("c2"), 0.5);
  add_name_match(hits, make_hit("c1"), 0.8);
  add_name_match(hits, make_hit("c3"), 0.0);
  add_name_match(hits, make_hit("c4"), 0.9);
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0].name_score, 0.8);
  EXPECT_EQ(hits[1].name_score, 0.7);
  EXPECT_EQ(hits[2].chunk_id, "c4");
  EXPECT_EQ(hits[2].name_score, 0.9);
  EXPECT_EQ(hits[2].rrf_score, 0.0);
}

}  // namespace
}  // namespace quillmere::retrieval
