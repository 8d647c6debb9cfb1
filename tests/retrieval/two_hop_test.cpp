/*
 * Checks how a question and the outcome of a first retrieval pass become follow-up queries, and
 * how the hits of several passes are merged. A question is cut into parts and also compressed by
 * removing filler words. follow_up_queries offers the parts first, then the compressed form, then
 * that form prefixed with the heading or title of the top hit, and stops at the maximum. Blank
 * queries, repeats and the question itself are refused. The merge keeps the order of first
 * appearance and combines the copies of a chunk field by field.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "fixtures.hpp"
#include "retrieval/two_hop/follow_up_queries.hpp"
#include "retrieval/two_hop/hit_merge.hpp"

namespace quillmere::retrieval::two_hop {
namespace {

using Strings = std::vector<std::string>;
using testing::make_hit;

// Parts shorter than four characters are dropped and repeats are kept once, so "abc，abcd、abcd。
// abcd " leaves a single "abcd". Length is counted in characters, not bytes: 索引 takes six bytes in
// UTF-8 and is still too short. The word "vs" cuts only in all-lower or all-upper case and without
// a full stop, and 和 does not cut at all.
TEST(SplitSubQueries, CutsAtConjunctionsAndPunctuation) {
  struct Case {
    std::string question;
    Strings parts;
  };
  const Case cases[] = {
      {"对比A方案和B方案的成本以及维护难度", {"A方案和B方案的成本", "维护难度"}},
      {"rust vs golang", {"rust", "golang"}},
      {"rust VS golang", {"rust", "golang"}},
      {"rust vs. golang", {"rust vs. golang"}},
      {"rust Vs golang", {"rust Vs golang"}},
      {"第一个问题？第二个问题\n第三个问题!第四个问题",
       {"第一个问题", "第二个问题", "第三个问题", "第四个问题"}},
      {"abc，abcd、abcd。 abcd ", {"abcd"}},
      {"向量检索原理", {"向量检索原理"}},
      {"索引并且重排而且召回同时分别还有", {}},  // every part too short
      {"向量索引并且倒排索引", {"向量索引", "倒排索引"}},
      {"abc", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_sub_queries(c.question), c.parts) << c.question;
}

// Each filler becomes a blank, then blanks are collapsed and trimmed. The first filler that
// matches wins over a longer word: 我们 loses only 我, which leaves 们. There is no result when
// nothing but outer blanks changed, or when fewer than two characters remain.
TEST(CompressQuestion, RemovesFillersFirstMatchWins) {
  struct Case {
    std::string question;
    std::optional<std::string> compressed;
  };
  const Case cases[] = {
      {"我们怎么总结", "们 总结"},   {"请问什么是向量检索？", "向量检索"},
      {"是不是真的", "不 真"},       {"那个方案而且好", "个方案 且好"},
      {"这个事情的影响", "影响"},    {"所有文件", "所 文件"},
      {"rust  tokio", "rust tokio"},  // repeated blanks collapse
      {"的吗？", std::nullopt},      {"向量检索", std::nullopt},
      {"  向量检索 ", std::nullopt}, {"好的", std::nullopt},  // one character left
  };
  for (const auto& c : cases) EXPECT_EQ(compress_question(c.question), c.compressed) << c.question;
}

// The question, the candidate and the stored queries are compared without their outer blanks, and
// the trimmed form is stored. Only an exact repeat is refused, so "召回x" is accepted beside "召回".
TEST(PushUniqueQuery, RefusesEmptyQuestionAndRepeats) {
  Strings queries;
  push_unique_query(" 问题 ", "  问题", queries);
  push_unique_query(" 问题 ", "   ", queries);
  push_unique_query(" 问题 ", " 召回 ", queries);
  push_unique_query(" 问题 ", "召回", queries);
  push_unique_query(" 问题 ", "召回x", queries);
  EXPECT_EQ(queries, (Strings{"召回", "召回x"}));
}

RetrievalOutcome first_pass_with(std::vector<SearchHit> hits) {
  RetrievalOutcome outcome;
  outcome.hits = std::move(hits);
  return outcome;
}

TEST(FollowUpQueries, PartsCompressedAndAnchoredWithinTheMaximum) {
  const std::string question = "向量检索的原理，以及索引的构建方式";
  SearchHit top = make_hit("c1");
  top.source_title = "索引笔记";
  top.heading_path = "检索 > 原理";
  const RetrievalOutcome first = first_pass_with({top});

  // The maximum cuts from the end of the list, so with 2 only the parts remain. With 5 all four
  // forms fit, and the anchored one combines the heading path with the compressed question.
  EXPECT_EQ(follow_up_queries(question, first, 2), (Strings{"向量检索的原理", "索引的构建方式"}));
  EXPECT_EQ(follow_up_queries(question, first, 5),
            (Strings{"向量检索的原理", "索引的构建方式", "向量检索 原理 索引 构建方式",
                     "检索 > 原理 向量检索 原理 索引 构建方式"}));
  EXPECT_EQ(follow_up_queries(question, first, 0), Strings{});
  // Without a hit there is nothing to anchor to, which leaves the two parts and the compressed
  // form.
  EXPECT_EQ(follow_up_queries(question, first_pass_with({}), 5).size(), 3u);
}

// A blank heading path counts as missing, so the trimmed title is used. The only part equals the
// question and is refused, and with no compressed form the anchor is put before the question
// itself.
TEST(FollowUpQueries, AnchorFallsBackToTheTitleAndRepeatsAreRefused) {
  const std::string question = "向量检索原理";  // no parts but itself, no compressed form
  SearchHit top = make_hit("c1");
  top.source_title = " 索引笔记 ";
  top.heading_path = "   ";
  EXPECT_EQ(follow_up_queries(question, first_pass_with({top}), 2),
            (Strings{"索引笔记 向量检索原理"}));

  SearchHit untitled = make_hit("c1");
  EXPECT_EQ(follow_up_queries(question, first_pass_with({untitled}), 2), Strings{});
  EXPECT_EQ(follow_up_queries("请问向量检索", first_pass_with({untitled}), 2),
            (Strings{"向量检索"}));
}

// The merged "b" stays in second place and takes the smaller distance and rank and the larger rrf
// and final score, each on its own: distance 0.4 comes from b2 but rank 4 from b1. The bm25 values
// exist only in b2 and are filled in. The name score and title stay those of the first copy, even
// though b2 has a name score of 0.9.
TEST(MergeHits, KeepsFirstOccurrenceWithTheBestValuesOfBothCopies) {
  SearchHit a = make_hit("a"), b1 = make_hit("b"), b2 = make_hit("b"), c = make_hit("c");
  b1.vector_distance = 0.5f;
  b1.vector_rank = 4;
  b1.rrf_score = 0.01;
  b1.final_score = 0.02;
  b1.name_score = 0.3;
  b1.source_title = "first";
  b2.vector_distance = 0.4f;
  b2.vector_rank = 7;
  b2.bm25_score = 30.0f;
  b2.bm25_rank = 2;
  b2.rrf_score = 0.005;
  b2.final_score = 0.03;
  b2.name_score = 0.9;
  b2.source_title = "second";

  const std::vector<SearchHit> gathered{a, b1}, more{b2, c};
  std::vector<SearchHit> merged = merge_hits(gathered, more);
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[0], a);
  EXPECT_EQ(merged[2], c);
  const SearchHit& b = merged[1];
  EXPECT_EQ(b.vector_distance, 0.4f);
  EXPECT_EQ(b.vector_rank, 4u);
  EXPECT_EQ(b.bm25_score, 30.0f);
  EXPECT_EQ(b.bm25_rank, 2u);
  EXPECT_EQ(b.rrf_score, 0.01);
  EXPECT_EQ(b.final_score, 0.03);
  EXPECT_EQ(b.name_score, 0.3);
  EXPECT_EQ(b.source_title, "first");
  EXPECT_EQ(gathered[1], b1);  // inputs untouched
}

// A NaN gives way to a real number whichever copy comes first: x1 holds one before x2 supplies
// 0.7, and x3 brings another afterwards. x1 and x2 also show that copies within the first list are
// joined.
TEST(MergeHits, NanNeverWinsAndDuplicatesAmongGatheredMerge) {
  SearchHit x1 = make_hit("x"), x2 = make_hit("x"), x3 = make_hit("x");
  x1.vector_distance = NAN;
  x1.final_score = NAN;
  x2.vector_distance = 0.7f;
  x2.final_score = 0.1;
  x3.vector_distance = NAN;
  x3.bm25_score = NAN;
  x3.final_score = NAN;
  const std::vector<SearchHit> gathered{x1, x2}, more{x3};
  std::vector<SearchHit> merged = merge_hits(gathered, more);
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].vector_distance, 0.7f);
  EXPECT_EQ(merged[0].final_score, 0.1);
  ASSERT_TRUE(merged[0].bm25_score);  // a NaN is still a value where there was none
  EXPECT_TRUE(std::isnan(*merged[0].bm25_score));
}

}  // namespace
}  // namespace quillmere::retrieval::two_hop
