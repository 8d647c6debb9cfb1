// Whole retrieval passes over the small vault: answers found, nothing found, the keyword
// retry, the recall modes, the early outcome, the final limit, store errors and passes run
// side by side.
#include <gtest/gtest.h>

#include <thread>
#include <tuple>

#include "retrieval/retrieve.hpp"
#include "vault.hpp"

namespace quillmere::retrieval::pass_test {
namespace {

using Pass = VaultTest;

TEST_F(Pass, AQuestionAnsweredByOneNoteRanksItsChunkFirstAndIsFound) {
  struct Case {
    const char* question;
    const char* path;
    size_t chunk;
  };
  for (const Case& c : {Case{"番茄浇水", "garden/tomatoes.md", 0},
                        Case{"what does the borrow checker make sure of", "en/rust.md", 0}}) {
    SCOPED_TRACE(c.question);
    RetrievalOutcome outcome = ok(kb_.retrieve(c.question));
    ASSERT_FALSE(outcome.hits.empty());
    EXPECT_EQ(outcome.hits[0].chunk_id, chunks_of(c.path)[c.chunk]);
    EXPECT_EQ(outcome.evidence, EvidenceStatus::Found);
    EXPECT_FALSE(outcome.retried_query);
    EXPECT_EQ(outcome.plan.query, c.question);
    // Every chunk is within the vector recall limit; the keyword recall finds fewer.
    EXPECT_EQ(outcome.counters.vector_count, 6u);
    EXPECT_GE(outcome.counters.bm25_count, 1u);
    EXPECT_EQ(outcome.counters.fused_count, 6u);
    ASSERT_FALSE(outcome.context.sources.empty());
    EXPECT_EQ(outcome.context.sources[0].source_id, "S1");
    EXPECT_EQ(outcome.context.sources[0].chunk_id, outcome.hits[0].chunk_id);
  }
}

TEST_F(Pass, AnUnrelatedQuestionHasNoEvidenceAndNoHits) {
  RetrievalOutcome outcome = ok(kb_.retrieve("量子物理的基本原理"));
  EXPECT_EQ(outcome.evidence, EvidenceStatus::NoEvidence);
  EXPECT_TRUE(outcome.hits.empty());
  EXPECT_TRUE(outcome.context.text.empty());
  EXPECT_FALSE(outcome.retried_query);
  // Recalled, scored, then removed by the relevance cut.
  EXPECT_EQ(outcome.candidates.size(), 6u);
  EXPECT_EQ(outcome.counters.dropped_by_relevance, 6u);
  EXPECT_EQ(outcome.counters.final_count, 0u);
}

TEST_F(Pass, TheKeywordRetryFindsANoteByTheQuestionsKeywords) {
  // Asked in full, the question's words do not name the note; its keywords do. Its vector
  // comes close to the note's, so the vector limits are set below that distance: the first
  // pass finds no evidence and the retry has to find the note by its name.
  const std::string question = "请问项目周报里写了什么";
  kb_.config().evidence_vector_strong_max = 0.1f;
  kb_.config().evidence_vector_weak_max = 0.1f;
  RetrievalOutcome outcome = ok(kb_.retrieve(question));
  EXPECT_EQ(outcome.evidence, EvidenceStatus::Found);
  EXPECT_EQ(outcome.retried_query, "项目 周报");
  EXPECT_EQ(outcome.plan.query, question);       // the plan of the question as asked
  EXPECT_EQ(outcome.counters.vector_count, 0u);  // the retry recalls by keyword only
  ASSERT_FALSE(outcome.hits.empty());
  EXPECT_EQ(outcome.hits[0].source_path, "work/weekly-report.md");
  EXPECT_GE(outcome.hits[0].name_score, 0.6);

  RetrievalRequest no_retry;
  no_retry.allow_retry = false;
  EXPECT_EQ(ok(kb_.retrieve(question, no_retry)).evidence, EvidenceStatus::NoEvidence);
  kb_.config().auto_retry_enabled = false;
  RetrievalOutcome disabled = ok(kb_.retrieve(question));
  EXPECT_EQ(disabled.evidence, EvidenceStatus::NoEvidence);
  EXPECT_FALSE(disabled.retried_query);
  // A request with tags never retries.
  kb_.config().auto_retry_enabled = true;
  RetrievalRequest tagged;
  tagged.tags = {"work"};
  EXPECT_FALSE(ok(kb_.retrieve(question, tagged)).retried_query);
}

TEST_F(Pass, TheModeChoosesTheRecalls) {
  RetrievalRequest keyword;
  keyword.mode = domain::RetrievalMode::Keyword;
  RetrievalOutcome by_keyword = ok(kb_.retrieve("番茄浇水", keyword));
  EXPECT_EQ(by_keyword.counters.vector_count, 0u);
  EXPECT_GE(by_keyword.counters.bm25_count, 2u);
  for (const SearchHit& hit : by_keyword.candidates) EXPECT_FALSE(hit.vector_rank);

  RetrievalRequest semantic;
  semantic.mode = domain::RetrievalMode::Semantic;
  RetrievalOutcome by_vector = ok(kb_.retrieve("番茄浇水", semantic));
  EXPECT_EQ(by_vector.counters.bm25_count, 0u);
  EXPECT_EQ(by_vector.counters.vector_count, 6u);
  for (const SearchHit& hit : by_vector.candidates) EXPECT_FALSE(hit.bm25_rank);
}

TEST_F(Pass, NothingRecalledStillMatchesNamesAndEndsEarlyWithoutThem) {
  // The path names the note, but the text index knows neither word and the vector table
  // is not asked in keyword mode.
  RetrievalRequest keyword;
  keyword.mode = domain::RetrievalMode::Keyword;
  keyword.allow_retry = false;
  RetrievalOutcome named = ok(kb_.retrieve("weekly report", keyword));
  EXPECT_EQ(named.counters.fused_count, 0u);
  ASSERT_FALSE(named.hits.empty());
  EXPECT_EQ(named.hits[0].source_path, "work/weekly-report.md");
  EXPECT_EQ(named.evidence, EvidenceStatus::Found);

  RetrievalOutcome nothing = ok(kb_.retrieve("zebra migration", keyword));
  EXPECT_EQ(nothing.evidence, EvidenceStatus::NoEvidence);
  EXPECT_TRUE(nothing.hits.empty());
  EXPECT_TRUE(nothing.candidates.empty());
  EXPECT_EQ(nothing.counters, RetrievalCounters{});
}

// Titles and file names in several scripts, asked in keyword mode: each finds its note first,
// whether the text index knows the words (titles) or only the name holds them (file names).
TEST(PassOverNames, KeywordModeFindsNotesByTitleOrFileNameInEveryScript) {
  quillmere::testing::TempDir dir;
  FixtureKb kb(dir.path());
  const FixtureNote notes[] = {
      {.path = "he/gina.md",
       .title = "הגינה מאחורי הבית",
       .chunks = {"השנה שתלנו עגבניות ופלפלים בצד הדרומי."}},
      {.path = "he/lechem.md",
       .title = "מתכון ללחם ביתי",
       .chunks = {"המחמצת צריכה שלושה ימים עד שהיא מוכנה."}},
      {.path = "el/Ταξίδι στη Θεσσαλονίκη.md",
       .title = "",
       .chunks = {"Το νυχτερινό τρένο φεύγει στις έξι το απόγευμα."}},
      {.path = "hi/roti.md",
       .title = "घर की बनी डबल रोटी",
       .chunks = {"ख़मीर को गुनगुने पानी में घोलकर दस मिनट रखें।"}},
      {.path = "th/suan.md",
       .title = "สวนหลังบ้าน",
       .chunks = {"ปีนี้เราปลูกมะเขือเทศและพริกไว้ทางด้านทิศใต้"}},
      {.path = "ar/khubz.md",
       .title = "خبز البيت",
       .chunks = {"تحتاج العجينة إلى ثلاثة أيام حتى تصبح جاهزة."}},
  };
  for (const FixtureNote& note : notes) kb.add_note(note);
  RetrievalRequest keyword;
  keyword.mode = domain::RetrievalMode::Keyword;
  struct Case {
    const char* question;
    const char* path;
  };
  const Case cases[] = {
      {"gina", "he/gina.md"},  // a short file name, in no text
      {"lechem", "he/lechem.md"},
      {"מתכון ללחם ביתי", "he/lechem.md"},
      {"ταξίδι στη θεσσαλονίκη", "el/Ταξίδι στη Θεσσαλονίκη.md"},  // case differs
      {"roti", "hi/roti.md"},
      {"घर की बनी डबल रोटी", "hi/roti.md"},
      {"suan", "th/suan.md"},
      {"สวนหลังบ้าน", "th/suan.md"},
      {"khubz", "ar/khubz.md"},
      {"خبز البيت", "ar/khubz.md"},
  };
  for (const Case& c : cases) {
    RetrievalOutcome outcome = ok(kb.retrieve(c.question, keyword));
    ASSERT_FALSE(outcome.hits.empty()) << c.question;
    EXPECT_EQ(outcome.hits[0].source_path, c.path) << c.question;
    EXPECT_EQ(outcome.evidence, EvidenceStatus::Found) << c.question;
  }
}

// Short notes full of the question's words, apart, outscore word by word the long note that
// holds them verbatim; in keyword mode the verbatim one still comes first, in any script.
TEST(PassOverPhrases, KeywordModeRanksAChunkHoldingTheQuestionVerbatimFirst) {
  quillmere::testing::TempDir dir;
  FixtureKb kb(dir.path());
  struct Language {
    const char* phrase;
    std::vector<const char*> apart;  // the phrase's words in other orders and company
    const char* filler;
  };
  const Language languages[] = {
      {"environment variable is set",
       {"set the variable, then the environment", "a variable environment: set it",
        "is the environment set? the variable is"},
       "the proxy settings of the browser come from the system configuration"},
      {"скрывать файлы начинающиеся с",
       {"файлы скрывать, с чего начинающиеся", "начинающиеся файлы с точки скрывать",
        "с файлы скрывать и начинающиеся"},
       "команда выводит содержимое каталога в столбцах по алфавиту"},
  };
  std::vector<std::string> wanted;
  for (size_t l = 0; l < std::size(languages); ++l) {
    const Language& language = languages[l];
    for (size_t d = 0; d < 8; ++d) {
      const std::string words = language.apart[d % language.apart.size()];
      kb.add_note({.path = "l" + std::to_string(l) + "/apart-" + std::to_string(d) + ".md",
                   .title = "note " + std::to_string(d),
                   .chunks = {words + ". " + words + "."}});
    }
    std::string long_text;
    for (int i = 0; i < 6; ++i) long_text += std::string(language.filler) + ". ";
    long_text += std::string("Here the ") + language.phrase + " once. ";
    for (int i = 0; i < 6; ++i) long_text += std::string(language.filler) + ". ";
    wanted.push_back("l" + std::to_string(l) + "/verbatim.md");
    kb.add_note({.path = wanted.back(), .title = "", .chunks = {long_text}});
  }
  RetrievalRequest keyword;
  keyword.mode = domain::RetrievalMode::Keyword;
  for (size_t l = 0; l < std::size(languages); ++l) {
    const char* question = languages[l].phrase;
    RetrievalOutcome outcome = ok(kb.retrieve(question, keyword));
    ASSERT_FALSE(outcome.hits.empty()) << question;
    EXPECT_EQ(outcome.hits[0].source_path, wanted[l]) << question;
    EXPECT_NE(outcome.evidence, EvidenceStatus::NoEvidence) << question;
  }
}

TEST(PassWithoutVectors, AnEmptyKnowledgeBaseHasNoEvidence) {
  quillmere::testing::TempDir dir;
  FixtureKb kb(dir.path());
  RetrievalOutcome outcome = ok(kb.retrieve("番茄浇水"));
  EXPECT_EQ(outcome.evidence, EvidenceStatus::NoEvidence);
  EXPECT_EQ(outcome.counters, RetrievalCounters{});
  EXPECT_TRUE(outcome.context.sources.empty());
}

TEST_F(Pass, TheLimitCutsTheFinalListAndExpansionMayAddToIt) {
  RetrievalRequest one;
  one.limit = 1;
  RetrievalOutcome outcome = ok(kb_.retrieve("番茄浇水", one));
  EXPECT_EQ(outcome.counters.final_count, 1u);
  // The tomato note is short: its second chunk follows the hit.
  ASSERT_EQ(outcome.hits.size(), 2u);
  EXPECT_EQ(ids_of(outcome.hits), chunks_of("garden/tomatoes.md"));
  EXPECT_EQ(outcome.counters.expanded_count, 1u);
  EXPECT_EQ(outcome.context.sources.size(), 2u);
}

TEST_F(Pass, AVectorStoreErrorEndsThePass) {
  const std::vector<float> wrong_width(3, 0.5f);
  auto outcome = retrieve(kb_.sources(), RetrievalRequest{}, "番茄浇水", wrong_width);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind(), ErrorKind::Index);
  EXPECT_TRUE(outcome.error().message().starts_with("could not build the vector query: "));
}

// What a pass recalled and ranked, for comparing passes.
std::vector<std::tuple<std::string, std::optional<size_t>, std::optional<size_t>, double>>
ranking_of(const RetrievalOutcome& outcome) {
  std::vector<std::tuple<std::string, std::optional<size_t>, std::optional<size_t>, double>> ranked;
  for (const SearchHit& hit : outcome.candidates)
    ranked.emplace_back(hit.chunk_id, hit.vector_rank, hit.bm25_rank, hit.final_score);
  return ranked;
}

TEST_F(Pass, PassesRunSideBySideRankAsAPassAlone) {
  const std::vector<std::string> questions = {"番茄浇水", "borrow checker references", "项目周报",
                                              "面团 醒面"};
  RetrievalRequest at_one_instant;
  at_one_instant.now_ms = kMarch2024;
  std::vector<std::vector<float>> embeddings;
  std::vector<RetrievalOutcome> alone;
  for (const std::string& question : questions) {
    embeddings.push_back(kb_.embed(question));
    alone.push_back(ok(retrieve(kb_.sources(), at_one_instant, question, embeddings.back())));
    ASSERT_GT(alone.back().counters.bm25_count, 0u) << question;
    ASSERT_GT(alone.back().counters.vector_count, 0u) << question;
  }
  constexpr size_t kThreads = 4, kRounds = 10;
  std::vector<std::vector<RetrievalOutcome>> side_by_side(kThreads);
  {
    std::vector<std::jthread> threads;
    for (size_t t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (size_t round = 0; round < kRounds; ++round) {
          const size_t q = (t + round) % questions.size();
          auto outcome = retrieve(kb_.sources(), at_one_instant, questions[q], embeddings[q]);
          if (outcome) side_by_side[t].push_back(std::move(*outcome));
        }
      });
    }
  }
  for (size_t t = 0; t < kThreads; ++t) {
    ASSERT_EQ(side_by_side[t].size(), kRounds);
    for (size_t round = 0; round < kRounds; ++round) {
      const size_t q = (t + round) % questions.size();
      EXPECT_EQ(ranking_of(side_by_side[t][round]), ranking_of(alone[q])) << questions[q];
      EXPECT_EQ(side_by_side[t][round].counters, alone[q].counters) << questions[q];
    }
  }
}

}  // namespace
}  // namespace quillmere::retrieval::pass_test
