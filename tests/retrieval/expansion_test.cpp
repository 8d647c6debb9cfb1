// Short-note and neighbour expansion on real rows: which chunks join the final list,
// where they stand, their scores, and the budgets and limits.
#include <gtest/gtest.h>

#include <string>
#include <unordered_map>

#include "retrieval/expand.hpp"
#include "retrieval/short_doc.hpp"
#include "storage/sqlite/documents.hpp"
#include "vault.hpp"

namespace quillmere::retrieval::pass_test {
namespace {

using quillmere::testing::FixtureChunk;

// Fixture for both expansions: a knowledge base in a temporary directory, helpers that turn chunk
// ids into a ready hit list, and a config that a test changes through kb_.config() before it calls
// the expansion.
class ExpansionTest : public ::testing::Test {
 protected:
  // Returns the ids of the note's chunks, which the tests index in the order the chunks were
  // given, so a[1] is the second chunk.
  std::vector<std::string> add(std::string path, std::vector<FixtureChunk> chunks) {
    return kb_.add_note({.path = std::move(path), .title = "t", .chunks = std::move(chunks)});
  }

  // Hits of the chunks in the given order, as the pass would have them.
  std::vector<SearchHit> hits(const std::vector<std::string>& ids, float distance = 0.3f) {
    // The rows go through a map so that the list follows the order of ids, whatever order the
    // query returns. An id without a row makes at() throw, which ends the test at the setup rather
    // than in an expectation.
    auto rows = storage::sqlite::chunks_by_ids(kb_.pool(), ids);
    if (!rows) throw std::runtime_error(rows.error().to_string());
    std::unordered_map<std::string, SearchHit> by_id;
    for (const auto& row : *rows) by_id[row.chunk.chunk_id] = SearchHit::from_row(row);
    std::vector<SearchHit> list;
    for (const std::string& id : ids) {
      list.push_back(by_id.at(id));
      // Every hit starts with the same scores. With final_score at 1.0, the score of an added
      // chunk is the expansion's own factor, readable straight from the result.
      list.back().vector_distance = distance;
      list.back().rrf_score = 0.5;
      list.back().final_score = 1.0;
    }
    return list;
  }

  // Repeats the unit, so chars is a number of characters only while unit is a single one. The
  // default unit takes three bytes in UTF-8, which makes a budget counted in bytes give other
  // results than one counted in characters.
  static std::string text_of(size_t chars, const char* unit = "字") {
    std::string text;
    for (size_t i = 0; i < chars; ++i) text += unit;
    return text;
  }

  // Must stay declared before kb_: members are built in this order and destroyed in reverse, so
  // the directory exists before the knowledge base opens in it and outlives it.
  quillmere::testing::TempDir dir_;
  FixtureKb kb_{dir_.path()};
};

using ShortDocTest = ExpansionTest;

// Note a is hit twice. Its one unlisted chunk, a[0], goes directly behind a[1], the note's first
// hit, although it comes earlier in the note; a[2] is already listed and keeps its place at the
// end.
TEST_F(ShortDocTest, SiblingsFollowTheFirstHitOfTheirNote) {
  auto a = add("a.md", {"甲一", "甲二", "甲三"});
  auto x = add("x.md", {"乙一"});
  std::vector<SearchHit> list = hits({a[1], x[0], a[2]});
  // Differs from the 0.3 of the other hits, so the sibling's distance below shows which hit it was
  // taken from.
  list[0].vector_distance = 0.4f;

  auto added = short_doc::expand_short_docs(kb_.pool(), list, kb_.config());
  ASSERT_TRUE(added) << added.error().to_string();
  EXPECT_EQ(*added, 1u);
  EXPECT_EQ(ids_of(list), (std::vector<std::string>{a[1], a[0], x[0], a[2]}));
  // A sibling gets 0.97 of its parent's scores: 1.0 becomes 0.97 and 0.5 becomes 0.485. The
  // distance is copied unscaled, and there is no keyword rank because no keyword search found this
  // chunk.
  EXPECT_DOUBLE_EQ(list[1].final_score, 0.97);
  EXPECT_DOUBLE_EQ(list[1].rrf_score, 0.5 * 0.97);
  EXPECT_EQ(list[1].vector_distance, 0.4f);
  EXPECT_FALSE(list[1].bm25_rank);

  kb_.config().short_doc_expand = false;
  std::vector<SearchHit> unchanged = hits({x[0]});
  EXPECT_EQ(*short_doc::expand_short_docs(kb_.pool(), unchanged, kb_.config()), 0u);
  EXPECT_EQ(unchanged.size(), 1u);
}

// Of the 500 characters b[1] takes 300. Adding the 400 of b[2] would make 700, so b ends there,
// and c[1] brings the siblings to 450. Had b[3] been taken as well, 400 would be used and the 150
// of c[1] would no longer fit.
TEST_F(ShortDocTest, TheCharacterBudgetIsSharedAndAMisfitEndsItsNote) {
  auto b = add("b.md", {"乙", text_of(300), text_of(400), text_of(100, "丙")});
  auto c = add("c.md", {"丁", text_of(150, "戊")});
  kb_.config().short_doc_max_chars = 500;
  std::vector<SearchHit> list = hits({b[0], c[0]});
  EXPECT_EQ(*short_doc::expand_short_docs(kb_.pool(), list, kb_.config()), 2u);
  // b[3] would fit after b[2] failed, but the note's expansion ended there.
  EXPECT_EQ(ids_of(list), (std::vector<std::string>{b[0], b[1], c[0], c[1]}));
}

// The limit is the configured default, as the test sets none. Twelve chunks are still a short note
// and give 12 - 1 = 11 siblings; thirteen are one too many, so e[0] stays the last entry with
// nothing behind it.
TEST_F(ShortDocTest, OnlyNotesOfAtMostTheChunkLimitAreExpanded) {
  std::vector<FixtureChunk> twelve, thirteen;
  for (int i = 0; i < 13; ++i) {
    if (i < 12) twelve.emplace_back("十二" + std::to_string(i));
    thirteen.emplace_back("十三" + std::to_string(i));
  }
  auto d = add("twelve.md", twelve);
  auto e = add("thirteen.md", thirteen);
  std::vector<SearchHit> list = hits({d[0], e[0]});
  EXPECT_EQ(*short_doc::expand_short_docs(kb_.pool(), list, kb_.config()), 11u);
  EXPECT_EQ(list.back().chunk_id, e[0]);

  // A note set aside yields no siblings even though its chunks are counted.
  kb_.exclude_note("twelve.md", "archived");
  // The rows of the excluded note can still be read by id, otherwise hits() would throw here. It
  // is therefore the expansion itself that leaves the siblings out.
  std::vector<SearchHit> excluded = hits({d[0]});
  EXPECT_EQ(*short_doc::expand_short_docs(kb_.pool(), excluded, kb_.config()), 0u);
}

class NeighbourTest : public ExpansionTest {
 protected:
  // The first four chunks share the query's phrase about growing apples, while the fifth is about
  // train timetables. This gives each test related neighbours and an unrelated one.
  void SetUp() override {
    kb_.config().expansion_enabled = true;
    kb_.config().short_doc_expand = false;
    note_ = add("long.md", {"苹果的种植方法和土壤", "苹果的种植需要阳光", "苹果的种植和修剪",
                            "苹果的种植和采摘", "完全无关的内容：火车时刻表"});
    query_ = kb_.embed("苹果的种植");
  }

  Result<size_t> expand(std::vector<SearchHit>& list) {
    return expand::expand_neighbors(query_, kb_.pool(), list, kb_.config());
  }

  std::vector<std::string> note_;
  std::vector<float> query_;
};

// Three settings on one note: a low bar that both direct neighbours pass, a cap per parent, and a
// wider radius at the start of the note.
TEST_F(NeighbourTest, NeighboursThatPassFollowTheirParentInChunkOrder) {
  kb_.config().expansion_gamma = 0.01f;
  std::vector<SearchHit> list = hits({note_[2]});
  auto added = expand(list);
  ASSERT_TRUE(added) << added.error().to_string();
  EXPECT_EQ(*added, 2u);
  EXPECT_EQ(ids_of(list), (std::vector<std::string>{note_[2], note_[1], note_[3]}));
  // A neighbour is scaled by 0.985, less of a cut than the 0.97 for short-note siblings: 1.0
  // becomes 0.985 and 0.5 becomes 0.4925.
  EXPECT_DOUBLE_EQ(list[1].final_score, 0.985);
  EXPECT_DOUBLE_EQ(list[1].rrf_score, 0.5 * 0.985);
  ASSERT_TRUE(list[1].vector_distance);
  EXPECT_GT(*list[1].vector_distance, 0.0f);
  EXPECT_LT(*list[1].vector_distance, 1.0f);  // 1 − cosine to the query

  // With room for one neighbour only, the earlier chunk note_[1] is taken and note_[3] is left
  // out.
  kb_.config().expansion_max_per_parent = 1;
  std::vector<SearchHit> one = hits({note_[2]});
  EXPECT_EQ(*expand(one), 1u);
  EXPECT_EQ(one[1].chunk_id, note_[1]);

  // The cap is raised again so that the radius alone decides how many chunks join.
  kb_.config().expansion_radius = 2;
  kb_.config().expansion_max_per_parent = 8;
  std::vector<SearchHit> first = hits({note_[0]});
  EXPECT_EQ(*expand(first), 2u);  // indexes 1 and 2; nothing below 0
  EXPECT_EQ(ids_of(first), (std::vector<std::string>{note_[0], note_[1], note_[2]}));
}

// note_[3] is both a neighbour of note_[2] and a parent of its own. It is not added a second time,
// so note_[2] gains only note_[1], and note_[3] gains note_[4]. Each addition stands right behind
// its own parent.
TEST_F(NeighbourTest, ListedChunksAreNeverInsertedAgain) {
  kb_.config().expansion_gamma = 0.01f;
  std::vector<SearchHit> list = hits({note_[2], note_[3]});
  EXPECT_EQ(*expand(list), 2u);
  EXPECT_EQ(ids_of(list), (std::vector<std::string>{note_[2], note_[1], note_[3], note_[4]}));
}

TEST_F(NeighbourTest, WeakOrNonVectorParentsAndAHighBarAddNothing) {
  std::vector<SearchHit> keyword_only = hits({note_[2]});
  keyword_only[0].vector_distance.reset();
  // As distance is one minus cosine, 1.0 means no similarity to the query at all.
  std::vector<SearchHit> far = hits({note_[2]}, 1.0f);
  kb_.config().expansion_gamma = 2.0f;
  std::vector<SearchHit> high_bar = hits({note_[2]});
  for (auto* list : {&keyword_only, &far, &high_bar}) {
    EXPECT_EQ(*expand(*list), 0u);
    EXPECT_EQ(list->size(), 1u);
  }
  // The bar is low again, so the switch alone accounts for the zero below.
  kb_.config().expansion_gamma = 0.01f;
  kb_.config().expansion_enabled = false;
  std::vector<SearchHit> off = hits({note_[2]});
  EXPECT_EQ(*expand(off), 0u);
}

// The first chunk opens a fence that the second one closes under the same heading, so code[1]
// joins without passing any score. code[2] lies within the radius of 2 too, but stands after the
// closed fence and under another heading, so it stays out.
TEST_F(NeighbourTest, AnOpenCodeBlockTakesItsContinuationUnderTheSameHeading) {
  auto code = add("code.md", {{"示例：\n```python\nprint(1)", std::string("代码")},
                              {"print(2)\n```", std::string("代码")},
                              {"print(3)", std::string("别的标题")}});
  kb_.config().expansion_gamma = 2.0f;  // no score can pass
  kb_.config().expansion_radius = 2;
  std::vector<SearchHit> list = hits({code[0]});
  EXPECT_EQ(*expand(list), 1u);
  EXPECT_EQ(ids_of(list), (std::vector<std::string>{code[0], code[1]}));
}

}  // namespace
}  // namespace quillmere::retrieval::pass_test
