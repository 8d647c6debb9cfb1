/*
 * Checks how build_context turns a list of hits into numbered evidence text and a matching list of
 * source cards. The options are a token budget, where 0 means no limit, and the number of title
 * characters to show. A hit that does not fit is missing from both outputs and counted in omitted,
 * but its number is not reused, so labels in the text and in the cards keep pointing at the
 * position in the input. Clipping and trimming affect the text only; the cards keep the original
 * strings.
 */
#include <gtest/gtest.h>

#include <limits>

#include "fixtures.hpp"
#include "retrieval/context.hpp"
#include "text/token_estimate.hpp"

namespace quillmere::retrieval {
namespace {

using testing::make_hit;
using testing::utc_ms;

SearchHit note(std::string id, std::string title, std::string text) {
  // The document id is built from the title before the title is moved away on the next line, so
  // these two steps cannot be swapped.
  SearchHit hit = make_hit(std::move(id), "d_" + title);
  hit.source_title = std::move(title);
  hit.chunk_text = std::move(text);
  hit.doc_mtime_ms = utc_ms(2024, 5, 1, 10);
  return hit;
}

// Lengths here count characters, not bytes: each one takes three bytes in UTF-8.
std::string cjk(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += "字";
  return s;
}

// Measures the block as it is rendered, header lines included, and not just the chunk text. The
// hit is always labelled S1 here, which is as long as the S3 it may carry in a larger list.
size_t block_tokens(const SearchHit& hit) {
  return text::estimate_tokens(build_context(std::span(&hit, 1), {}).text);
}

TEST(EvidenceBlocks, EmptyListGivesEmptyContext) {
  EXPECT_EQ(build_context({}, ContextOptions{0, 120}), EvidenceContext{});
}

TEST(EvidenceBlocks, BlockTextAndCardOfOneHit) {
  SearchHit hit = note("c1", "Notes on X", "\n\n  body line\n  second\n\n");
  hit.knowledge_stage = domain::KnowledgeStage::Opinion;
  hit.source_path = "notes/x.md";
  hit.source_type = "note";
  hit.importance = 7;
  hit.tags = {"a", "b"};
  hit.bm25_score = 31.5f;
  hit.final_score = 0.02;
  // The 999 milliseconds must vanish: source_time is cut to whole seconds and shows 10:00:00Z.
  hit.doc_mtime_ms = utc_ms(2024, 5, 1, 10, 0, 0, 999);

  EvidenceContext context = build_context(std::span(&hit, 1), {});
  // Blank space around the chunk is trimmed, but the indent of the second line stays. A missing
  // heading is shown as "-".
  EXPECT_EQ(context.text,
            "[S1]\n标题：Notes on X\n阶段：opinion\n时间：2024-05-01\n章节：-\n\n内容：\nbody "
            "line\n  second");
  EXPECT_EQ(context.omitted, 0u);
  ASSERT_EQ(context.sources.size(), 1u);
  const SourceCard expected{.source_id = "S1",
                            .chunk_id = "c1",
                            .doc_id = "d_Notes on X",
                            .source_title = "Notes on X",
                            .source_path = "notes/x.md",
                            .source_uri = std::nullopt,
                            .source_type = "note",
                            .knowledge_stage = "opinion",
                            .importance = 7,
                            .tags = {"a", "b"},
                            .heading_path = std::nullopt,
                            .doc_time = "2024-05-01",
                            .source_time = "2024-05-01T10:00:00Z",
                            .chunk_text = "\n\n  body line\n  second\n\n",
                            .vector_distance = std::nullopt,
                            .bm25_score = 31.5f,
                            .final_score = 0.02};
  EXPECT_EQ(context.sources[0], expected);
}

TEST(EvidenceBlocks, BlocksAreSeparatedByOneEmptyLine) {
  SearchHit a = note("c1", "A", "alpha");
  SearchHit b = note("c2", "B", "beta");
  b.heading_path = "H1 > H2";
  b.knowledge_stage = domain::KnowledgeStage::Digest;
  const std::vector<SearchHit> hits{a, b};
  EXPECT_EQ(build_context(hits, {}).text,
            "[S1]\n标题：A\n阶段：raw\n时间：2024-05-01\n章节：-\n\n内容：\nalpha\n\n"
            "[S2]\n标题：B\n阶段：digest\n时间：2024-05-01\n章节：H1 > H2\n\n内容：\nbeta");
}

TEST(EvidenceBlocks, TitlesAreClippedOrTrimmed) {
  struct Case {
    std::string title;
    size_t title_chars;
    std::string shown;
  };
  // The limit counts characters and the ellipsis comes on top: 130 characters become 120 plus "…",
  // while exactly 120 stay untouched. A title within the limit is trimmed. In " abcdef " the
  // leading space counts as the first of the three characters kept.
  const Case cases[] = {
      {cjk(130), 120, cjk(120) + "…"},
      {cjk(120), 120, cjk(120)},
      {" short ", 120, "short"},
      {" abcdef ", 3, " ab…"},  // clipped, not trimmed
      {"anything", 0, ""},
  };
  for (const auto& c : cases) {
    SearchHit hit = note("c1", c.title, "x");
    EvidenceContext context = build_context(std::span(&hit, 1), {0, c.title_chars});
    EXPECT_NE(context.text.find("\n标题：" + c.shown + "\n"), std::string::npos) << c.title;
    EXPECT_EQ(context.sources[0].source_title, c.title);
  }
}

TEST(EvidenceBlocks, AClippedTitleKeepsItsLastLetterWhole) {
  // The first word is five code points, as its accent is a separate combining mark. A cut after
  // four would leave a bare "e", so the whole letter is dropped and "Caf…" remains.
  SearchHit hit = note("c1", "Cafe\u0301 Zoe\u0308", "x");
  EvidenceContext context = build_context(std::span(&hit, 1), {0, 4});
  EXPECT_NE(context.text.find("\n标题：Caf…\n"), std::string::npos) << context.text;
}

TEST(EvidenceBlocks, BudgetLeavesOutBlocksThatDoNotFitAndKeepsTheirNumbers) {
  // CJK chunk texts make the estimates roughly 150, 200 and 100 tokens.
  const std::vector<SearchHit> hits{note("c1", "A", cjk(140)), note("c2", "B", cjk(190)),
                                    note("c3", "C", cjk(90))};
  // The first block takes about 150 of 300 tokens, the second would bring the sum to 350 and is
  // skipped, and the third brings it to 250. Selection goes on after a block that does not fit.
  EvidenceContext context = build_context(hits, {300, 120});
  EXPECT_EQ(context.omitted, 1u);
  ASSERT_EQ(context.sources.size(), 2u);
  EXPECT_EQ(context.sources[0].source_id, "S1");
  EXPECT_EQ(context.sources[1].source_id, "S3");
  EXPECT_EQ(context.sources[1].chunk_id, "c3");
  EXPECT_NE(context.text.find("[S3]"), std::string::npos);
  EXPECT_EQ(context.text.find("[S2]"), std::string::npos);

  // The sum of both estimates may equal the budget, not exceed it.
  const size_t exact = block_tokens(hits[0]) + block_tokens(hits[2]);
  EXPECT_EQ(build_context(hits, {exact, 120}).sources.size(), 2u);
  // One token less and the third block no longer fits. The larger second one does not either, so
  // two are omitted.
  EXPECT_EQ(build_context(hits, {exact - 1, 120}).sources.size(), 1u);
  EXPECT_EQ(build_context(hits, {exact - 1, 120}).omitted, 2u);
}

TEST(EvidenceBlocks, FirstBlockIsAlwaysTakenAndZeroBudgetIsUnlimited) {
  const std::vector<SearchHit> hits{note("c1", "A", cjk(400)), note("c2", "B", "x"),
                                    note("c3", "C", "y")};
  // The first block alone exceeds the budget but is taken anyway, so a small budget never gives an
  // empty context. Nothing is left after it, and even the tiny blocks are omitted.
  EvidenceContext tight = build_context(hits, {300, 120});
  EXPECT_EQ(tight.sources.size(), 1u);
  EXPECT_EQ(tight.omitted, 2u);
  EvidenceContext unlimited = build_context(hits, {0, 120});
  EXPECT_EQ(unlimited.sources.size(), 3u);
  EXPECT_EQ(unlimited.omitted, 0u);
}

TEST(EvidenceBlocks, TimesAreUtcDates) {
  EXPECT_EQ(format_source_time(0), "1970-01-01");
  // Times before 1970 round down, not towards zero: one millisecond before the epoch belongs to
  // the previous day, and its source_time below is 23:59:59.
  EXPECT_EQ(format_source_time(-1), "1969-12-31");
  EXPECT_EQ(format_source_time(utc_ms(2023, 11, 14, 22, 13, 20, 123)), "2023-11-14");
  EXPECT_EQ(format_source_time(std::numeric_limits<int64_t>::max()), "");

  SearchHit epoch = note("c1", "A", "x");
  epoch.doc_mtime_ms = 0;
  SearchHit before = note("c2", "B", "y");
  before.doc_mtime_ms = -1;
  SearchHit far = note("c3", "C", "z");
  // A time outside the range that can be shown as a date gives an empty string instead of an
  // error. The block keeps its time line, with nothing after the label.
  far.doc_mtime_ms = std::numeric_limits<int64_t>::min();
  const std::vector<SearchHit> hits{epoch, before, far};
  EvidenceContext context = build_context(hits, {});
  EXPECT_EQ(context.sources[0].source_time, "1970-01-01T00:00:00Z");
  EXPECT_EQ(context.sources[1].source_time, "1969-12-31T23:59:59Z");
  EXPECT_EQ(context.sources[1].doc_time, "1969-12-31");
  EXPECT_EQ(context.sources[2].source_time, "");
  EXPECT_NE(context.text.find("时间：\n"), std::string::npos);
}

}  // namespace
}  // namespace quillmere::retrieval
