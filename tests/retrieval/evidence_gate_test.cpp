// The evidence gate over whole passes: off-topic questions in several languages are never
// found, a chunk holding the question's words is evidence in keyword mode too, and the
// planner's preferences never empty a result the vault has matches for.
#include <gtest/gtest.h>

#include "retrieval/content_words.hpp"
#include "retrieval/retrieve.hpp"
#include "support/fixture_kb.hpp"
#include "support/result.hpp"
#include "support/temp_dir.hpp"

namespace quillmere::retrieval {
namespace {

using quillmere::testing::FixtureKb;
using quillmere::testing::FixtureNote;
using quillmere::testing::ok;

// The mode loops below run each check with keyword recall alone and with both recalls together.
// Semantic mode is not among them, and mode_name() relies on that.
constexpr domain::RetrievalMode kModes[] = {domain::RetrievalMode::Keyword,
                                            domain::RetrievalMode::Hybrid};

// Every mode other than Keyword is named "hybrid", which is right only for the two values in
// kModes. A third mode there needs its own branch here, or the failure messages would name the
// wrong one.
const char* mode_name(domain::RetrievalMode mode) {
  return mode == domain::RetrievalMode::Keyword ? "keyword" : "hybrid";
}

// Only the mode is set. The other fields keep their defaults, so the planner's preferences and
// their fallbacks stay in play for the tests that use this.
RetrievalRequest in_mode(domain::RetrievalMode mode) {
  RetrievalRequest request;
  request.mode = mode;
  return request;
}

// The words come out in lower case and in question order: "Mongolia" is expected as "mongolia",
// after "capital".
TEST(ContentWords, AreTheKeywordTermsWithoutFunctionWords) {
  struct Case {
    const char* question;
    std::vector<std::string> words;
  };
  // Whole vectors are compared, so a missing, extra or reordered word fails a case. In the Chinese
  // question 请问, 什么 and 是 fall away, and the rest is split into 向量 and 检索.
  const Case cases[] = {
      {"What is the capital of Mongolia?", {"capital", "mongolia"}},
      {"Wie viele Monde hat der Jupiter?", {"viele", "monde", "jupiter"}},
      {"请问什么是向量检索", {"向量", "检索"}},
      {"猫", {"猫"}},      // one Chinese character is all there is
      {"what is it", {}},  // nothing but function words
      {"the the capital", {"capital"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ContentWords(c.question).words(), c.words) << c.question;
}

TEST(ContentWords, MatchAtWordStartsOfSpacedScriptsAndAnywhereInChinese) {
  const ContentWords question("How do I oil the bike chain?");
  // The order of the words does not count: the text names oil, chain and bike where the question
  // has oil, bike and chain. The next text lacks "oil", which lowers the grade to SomeWords.
  EXPECT_EQ(question.match("oil the chain of a bike"), ContentMatch::AllWords);
  EXPECT_EQ(question.match("the chain of a bike"), ContentMatch::SomeWords);
  // A word may go on ("chains"), not begin inside another ("boiling", "unchained").
  EXPECT_EQ(question.match("chains and bikes"), ContentMatch::SomeWords);
  EXPECT_EQ(question.match("boiling water, unchained"), ContentMatch::NoWords);
  // Nor after a combining mark: "या" (or) is no word of "क्या" (what), whose virama joins them.
  EXPECT_EQ(ContentWords("या").match("क्या हुआ"), ContentMatch::NoWords);
  // The same word standing between spaces does match, so the NoWords above comes from where the
  // word sits and not from the word itself.
  EXPECT_EQ(ContentWords("या").match("चाय या कॉफ़ी"), ContentMatch::AllWords);
  // The text shares "do" and "the" with the question, but function words do not count towards a
  // match.
  EXPECT_EQ(question.match("what is the best way to do it"), ContentMatch::NoWords);
  // Chinese is written without spaces, so a word start cannot be asked for: 创业 matches in the
  // middle of the sentence, directly after 是 and before 者.
  EXPECT_EQ(ContentWords("创业").match("他们都是创业者"), ContentMatch::AllWords);
  // The question as a phrase, its punctuation aside, holds even without content words.
  EXPECT_EQ(ContentWords("What is it?").match("so what is it, then"), ContentMatch::AllWords);
  // The question has no content words, so only the phrase can match. The text has the same three
  // words in another order, which is not the phrase.
  EXPECT_EQ(ContentWords("What is it?").match("what it is"), ContentMatch::NoWords);
}

// Notes in five languages, each full of its language's function words.
const std::vector<FixtureNote>& languages_vault() {
  // Built once, on the first call, and shared by reference, so the notes are const and each
  // fixture copies what it needs into its own vault through add_note(). The off-topic questions
  // below rely on no note here dealing with their subjects; a new note about Jupiter or the
  // telephone would undermine them.
  static const std::vector<FixtureNote> notes = {
      {.path = "garden/compost.md",
       .title = "Compost heap",
       .chunks = {"The compost heap needs green and brown layers. Turn it every two weeks so "
                  "that the middle of the heap gets air, and keep it as moist as a wrung-out "
                  "sponge."}},
      {.path = "bikes/chain.md",
       .title = "Bicycle chain",
       .chunks = {"Clean the chain with a dry rag before you oil it. One drop of oil on each "
                  "link is enough; wipe off what is left on the outside."}},
      {.path = "cooking/dumplings.md",
       .title = "包饺子",
       .chunks = {"饺子馅要先顺着一个方向搅拌，再一点一点加水，这样馅才会嫩。包好的饺子放进开水，"
                  "点三次凉水就熟了。"}},
      {.path = "de/brot.md",
       .title = "Sauerteigbrot",
       .chunks = {"Der Sauerteig muss über Nacht bei Zimmertemperatur reifen. Am Morgen wird das "
                  "Mehl mit Wasser und Salz zu einem festen Teig geknetet, der dann zwei Stunden "
                  "ruht."}},
      {.path = "fr/velo.md",
       .title = "Réparer une crevaison",
       .chunks = {"Pour réparer une crevaison, il faut d'abord démonter la roue et sortir la "
                  "chambre à air. On cherche le trou dans une bassine d'eau, puis on colle la "
                  "rustine."}},
      {.path = "ru/chai.md",
       .title = "Как заваривать чай",
       .chunks = {"Чайник нужно сначала прогреть горячей водой. Зелёный чай заваривают водой "
                  "около восьмидесяти градусов не больше трёх минут, иначе он становится "
                  "горьким."}},
  };
  return notes;
}

class LanguagesVault : public ::testing::Test {
 protected:
  // GoogleTest makes a new fixture object for each test, so the notes are added to a new knowledge
  // base each time and no test sees another's changes.
  void SetUp() override {
    for (const FixtureNote& note : languages_vault()) kb_.add_note(note);
  }

  // The order of these two members matters: kb_ is built from dir_.path(), and members are
  // destroyed in reverse, so the knowledge base goes before its directory does.
  quillmere::testing::TempDir dir_;
  FixtureKb kb_{dir_.path()};
};

// The bar is "not Found": weak evidence passes, since an off-topic question may still share a word
// with a note or lie near it by vector. What must not happen is a confident answer.
TEST_F(LanguagesVault, OffTopicQuestionsAreNeverFound) {
  const char* questions[] = {
      "What is the capital of Mongolia?",
      "Who wrote the first opera in history?",
      "How many moons does Jupiter have?",
      "When did the Roman empire fall?",
      "Why is the sky blue?",
      "蒙古的首都是哪里？",
      "谁发明了电话？",
      "木星有多少颗卫星？",
      "罗马帝国是什么时候灭亡的？",
      "为什么天空是蓝色的？",
      "Was ist die Hauptstadt der Mongolei?",
      "Wer hat die erste Oper geschrieben?",
      "Wie viele Monde hat der Jupiter?",
      "Warum ist der Himmel blau?",
      "Quelle est la capitale de la Mongolie ?",
      "Qui a inventé le téléphone ?",
      "Combien de lunes a Jupiter ?",
      "Pourquoi le ciel est-il bleu ?",
      "Какая столица Монголии?",
      "Кто изобрёл телефон?",
      "Сколько спутников у Юпитера?",
      "Почему небо голубое?",
  };
  for (domain::RetrievalMode mode : kModes) {
    for (const char* question : questions) {
      const RetrievalOutcome outcome = ok(kb_.retrieve(question, in_mode(mode)));
      // The message names the top hit to show which note was taken for an answer. A pass may end
      // without hits, so hits[0] is read only after the empty check.
      EXPECT_NE(outcome.evidence, EvidenceStatus::Found)
          << mode_name(mode) << ": " << question << " -> "
          << (outcome.hits.empty() ? "" : outcome.hits[0].source_path);
    }
  }
}

// Either grade of evidence is accepted, but the phrase's own note has to come first. The French
// phrase starts with a small "on" where the note has "On", so case must not matter.
TEST_F(LanguagesVault, AVerbatimPhraseIsEvidenceForItsNoteInEveryMode) {
  struct Case {
    const char* phrase;
    const char* path;
  };
  const Case cases[] = {
      {"One drop of oil on each link is enough", "bikes/chain.md"},
      {"keep it as moist as a wrung-out sponge", "garden/compost.md"},
      {"包好的饺子放进开水", "cooking/dumplings.md"},
      {"zu einem festen Teig geknetet", "de/brot.md"},
      {"on cherche le trou dans une bassine", "fr/velo.md"},
      {"не больше трёх минут", "ru/chai.md"},
  };
  for (domain::RetrievalMode mode : kModes) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(mode_name(mode)) + ": " + c.phrase);
      const RetrievalOutcome outcome = ok(kb_.retrieve(c.phrase, in_mode(mode)));
      EXPECT_NE(outcome.evidence, EvidenceStatus::NoEvidence);
      // This has to be an ASSERT: reading hits[0] of an empty list would be undefined behaviour,
      // while an EXPECT would carry on to it.
      ASSERT_FALSE(outcome.hits.empty());
      EXPECT_EQ(outcome.hits[0].source_path, c.path);
    }
  }
}

// Two notes without front matter: raw, no tags, modified a day before the fixture opened.
class TwoNotes : public ::testing::Test {
 protected:
  void SetUp() override {
    // The year in this text does not date the note. The last test relies on that: a range for 2019
    // set by the request leaves this note out.
    kb_.add_note(
        {.path = "startup.md",
         .title = "startup",
         .chunks = {"2019年写的：我觉得该创业的人根本就不需要你鼓励，不该创业的人你鼓励也没用。"
                    "创业这件事，最后还是看自己。"}});
    kb_.add_note({.path = "sound.md",
                  .title = "sound",
                  .chunks = {"创业之前先去录音棚干了两年。不同的房间会形成独一无二的声波，"
                             "所以录音前要先听一听房间。"}});
  }

  quillmere::testing::TempDir dir_;
  FixtureKb kb_{dir_.path()};
};

// 创业 is in both notes, so it does not tell them apart: both are kept, but the grade is exactly
// WeakEvidence. The phrase is in sound.md alone and has to bring that note first, with either
// grade of evidence.
TEST_F(TwoNotes, KeywordModeGradesAWordInBothNotesAndAVerbatimPhraseAtLeastWeak) {
  const RetrievalOutcome word = ok(kb_.retrieve("创业", in_mode(domain::RetrievalMode::Keyword)));
  EXPECT_EQ(word.evidence, EvidenceStatus::WeakEvidence);
  EXPECT_EQ(word.hits.size(), 2u);

  const RetrievalOutcome phrase =
      ok(kb_.retrieve("会形成独一无二的声波", in_mode(domain::RetrievalMode::Keyword)));
  EXPECT_NE(phrase.evidence, EvidenceStatus::NoEvidence);
  ASSERT_FALSE(phrase.hits.empty());
  EXPECT_EQ(phrase.hits[0].source_path, "sound.md");
}

// Both questions open with 我觉得, and the planner reads them as asking for opinions only. Neither
// note has that stage, so a strict filter would leave nothing; the preference is dropped instead
// and the notes stay.
TEST_F(TwoNotes, AnOpinionQuestionFallsBackToNotesWithoutAStage) {
  for (domain::RetrievalMode mode : kModes) {
    for (const char* question : {"我觉得该创业的人根本就不需要你鼓励", "我觉得创业"}) {
      SCOPED_TRACE(std::string(mode_name(mode)) + ": " + question);
      const RetrievalOutcome outcome = ok(kb_.retrieve(question, in_mode(mode)));
      EXPECT_EQ(outcome.plan.stage_mode, StageMode::OpinionOnly);  // the question's reading
      EXPECT_TRUE(outcome.plan.relaxed_stage);
      EXPECT_FALSE(outcome.plan.relaxed_time_range);
      // The two spaces between the parts are part of the expected text, so a change to the layout
      // of explain() fails here.
      EXPECT_NE(outcome.plan.explain().find("stage=仅观点  放宽=仅观点"), std::string::npos)
          << outcome.plan.explain();
      EXPECT_EQ(outcome.counters.dropped_by_filter, 0u);
      // All that passed the filter passed through the fallback. The check for at least one, just
      // below, keeps this from holding as 0 == 0.
      EXPECT_EQ(outcome.counters.kept_by_fallback, outcome.counters.after_filter);
      EXPECT_GE(outcome.counters.kept_by_fallback, 1u);
      EXPECT_NE(outcome.evidence, EvidenceStatus::NoEvidence);
      ASSERT_FALSE(outcome.hits.empty());
      EXPECT_EQ(outcome.hits[0].source_path, "startup.md");
    }
  }
}

// The counterpart of the fallback: one matching opinion note is enough for the preference to
// stand, and the two notes without a stage are then left out although they contain 创业 as well.
TEST_F(TwoNotes, AnOpinionNoteThatMatchesKeepsThePreference) {
  kb_.add_note({.path = "mine.md",
                .title = "mine",
                .chunks = {"我觉得创业最难的是坚持。"},
                .stage = domain::KnowledgeStage::Opinion});
  const RetrievalOutcome outcome = ok(kb_.retrieve("我觉得创业"));
  EXPECT_FALSE(outcome.plan.relaxed_stage);
  EXPECT_EQ(outcome.counters.kept_by_fallback, 0u);
  EXPECT_EQ(outcome.plan.explain().find("放宽"), std::string::npos);
  // The loop below would pass on an empty list without checking anything, so hits are required
  // first.
  ASSERT_FALSE(outcome.hits.empty());
  for (const SearchHit& hit : outcome.hits) EXPECT_EQ(hit.source_path, "mine.md");
}

// A range read from the question is a preference and gives way when no note fits it. A range set
// in the request is a condition and holds, even if the result is then empty.
TEST_F(TwoNotes, TheQuestionsOwnDateRangeFallsBackButTheRequestsHolds) {
  const RetrievalOutcome outcome = ok(kb_.retrieve("2019年 创业"));
  // The range stays in the plan after it was relaxed, and the second half of the test reuses it,
  // so it has to be there.
  ASSERT_TRUE(outcome.plan.time_range);
  EXPECT_TRUE(outcome.plan.relaxed_time_range);
  EXPECT_NE(outcome.plan.explain().find("放宽=时间"), std::string::npos) << outcome.plan.explain();
  EXPECT_FALSE(outcome.hits.empty());

  RetrievalRequest dated;
  // The request gets the very range the planner read from the question, and the year is taken out
  // of the question. What differs is who asked for the range.
  dated.time_range = outcome.plan.time_range;
  const RetrievalOutcome held = ok(kb_.retrieve("创业", dated));
  EXPECT_FALSE(held.plan.relaxed_time_range);
  EXPECT_TRUE(held.hits.empty());
  EXPECT_EQ(held.counters.kept_by_fallback, 0u);
}

}  // namespace
}  // namespace quillmere::retrieval
