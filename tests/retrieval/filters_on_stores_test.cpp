// The candidate filters inside whole passes, and which chunks may be evidence at all:
// current text only, except in the archive view.
#include <gtest/gtest.h>

#include <functional>

#include "retrieval/retrieve.hpp"
#include "vault.hpp"

namespace quillmere::retrieval::pass_test {
namespace {

using FiltersOnStores = VaultTest;

// A question close to every note: the vector recall returns all six chunks.
constexpr const char* kQuestion = "番茄浇水";

// Five paths stand for six chunks, because garden/tomatoes.md has two. The expectations compare
// paths, while the counters count chunks.
const std::set<std::string> kAllNotes = {"cooking/noodles.md", "en/rust.md", "garden/tomatoes.md",
                                         "journal/2024-03.md", "work/weekly-report.md"};

// A pass without evidence can be followed by a second, keyword-only pass. Ruling that out keeps
// the outcome and its counters those of a single pass, which matters most for the cases that keep
// nothing.
RetrievalRequest without_retry() {
  RetrievalRequest request;
  request.allow_retry = false;
  return request;
}

// Each case changes one request or question and must account for all six recalled chunks. The
// opinion collection, for example, keeps three notes with four chunks, so after_filter is 4 and
// dropped_by_filter is 2.
TEST_F(FiltersOnStores, EachFilterKeepsWhatItShouldAndCountsTheRest) {
  struct Case {
    const char* name;
    const char* question;
    std::function<void(RetrievalRequest&)> set;
    std::set<std::string> kept;
    // Set where the tag test does the dropping. Every dropped chunk must then appear in
    // dropped_by_tags as well, and in the other cases that counter must stay at zero.
    bool by_tags = false;
  };
  // From 1 March 2024 00:00:00.000 to 31 March 23:59:59.999, both in UTC. The last millisecond is
  // spelled out because the end belongs to the range.
  const TimeRange march_2024{1'709'251'200'000, 1'711'929'599'999};
  const std::vector<Case> cases = {
      {"opinion collection keeps what is not raw",
       kQuestion,
       [](RetrievalRequest& r) { r.view = domain::Collection::MyOpinionLib; },
       {"cooking/noodles.md", "en/rust.md", "garden/tomatoes.md"}},
      {"material collection keeps raw notes",
       kQuestion,
       [](RetrievalRequest& r) { r.view = domain::Collection::MaterialLib; },
       {"journal/2024-03.md", "work/weekly-report.md"}},
      {"an own-view question keeps opinion notes when one of them matches",
       "我的观点：手擀面",
       [](RetrievalRequest&) {},
       {"cooking/noodles.md", "en/rust.md"}},
      {"the timeline collection keeps everything", kQuestion,
       [](RetrievalRequest& r) { r.view = domain::Collection::TimelineLib; }, kAllNotes},
      {"the archive view keeps no active note",
       kQuestion,
       [](RetrievalRequest& r) { r.view = domain::Collection::ArchiveLib; },
       {}},
      {"a time range keeps the notes modified in it",
       kQuestion,
       [&](RetrievalRequest& r) { r.time_range = march_2024; },
       {"journal/2024-03.md"}},
      {"a parent tag keeps the notes below it",
       kQuestion,
       [](RetrievalRequest& r) { r.tags = {" #Garden "}; },
       {"garden/tomatoes.md"},
       true},
      {"two tags must both match",
       kQuestion,
       [](RetrievalRequest& r) {
         // Each of these tags may match some note, but no note carries both, so nothing is kept.
         r.tags = {"programming", "journal"};
       },
       {},
       true},
      {"scopes keep the notes below any prefix",
       kQuestion,
       [](RetrievalRequest& r) {
         // One matching prefix is enough, in contrast to tags. The leading "./" and the trailing
         // slash also check that prefixes are normalised before they are compared.
         r.scope = {"./garden", "en/"};
       },
       {"en/rust.md", "garden/tomatoes.md"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RetrievalRequest request = without_retry();
    // Runs after the retry has been turned off, so a case only states the field it is about.
    c.set(request);
    RetrievalOutcome outcome = ok(kb_.retrieve(c.question, request));
    EXPECT_EQ(paths_of(outcome.candidates), c.kept);
    const uint64_t kept_chunks = outcome.candidates.size();
    EXPECT_EQ(outcome.counters.after_filter, kept_chunks);
    EXPECT_EQ(outcome.counters.dropped_by_filter, 6u - kept_chunks);
    EXPECT_EQ(outcome.counters.dropped_by_tags, c.by_tags ? 6u - kept_chunks : 0u);
    // The final hits may be fewer than the candidates, so they are only checked for not containing
    // a note that the filter should have removed.
    for (const SearchHit& hit : outcome.hits) EXPECT_TRUE(c.kept.contains(hit.source_path));
  }
}

// The added note answers the question directly and is recalled as a seventh chunk. Only its expiry
// date keeps it out, which is why the candidates are the usual five notes and exactly one drop is
// counted.
TEST_F(FiltersOnStores, AnExpiredNoteIsDropped) {
  kb_.add_note({.path = "garden/old-advice.md",
                .title = "旧的浇水建议",
                .chunks = {"番茄每天浇水。"},
                .expire_at = "2020-01-01"});
  RetrievalOutcome outcome = ok(kb_.retrieve(kQuestion, without_retry()));
  EXPECT_EQ(paths_of(outcome.candidates), kAllNotes);
  EXPECT_EQ(outcome.counters.dropped_by_filter, 1u);
}

TEST_F(FiltersOnStores, TheOldTextOfAnEditedNoteIsNeverEvidence) {
  const std::string old_first = chunks_of("garden/tomatoes.md")[0];
  // A copy of the first fixture note with only its first chunk replaced. The changed text must get
  // a new chunk id, while the untouched second chunk must keep its old one.
  FixtureNote edited = vault_notes()[0];
  edited.chunks[0] = "番茄改成每周浇水三次，傍晚浇水也可以。";
  std::vector<std::string> current = kb_.edit_note(edited);
  ASSERT_NE(current[0], old_first);
  ASSERT_EQ(current[1], chunks_of("garden/tomatoes.md")[1]);  // unchanged, revived in place

  // The old text is still in the vector table and the text index, nearest to the question.
  const std::string old_text = vault_notes()[0].chunks[0].text;
  RetrievalOutcome outcome = ok(kb_.retrieve(old_text, without_retry()));
  for (const auto* list : {&outcome.candidates, &outcome.hits}) {
    for (const SearchHit& hit : *list) EXPECT_NE(hit.chunk_id, old_first);
  }
  // The edited text says three times a week (三次), so this phrase with twice (两次) cannot come from
  // it.
  EXPECT_EQ(outcome.context.text.find("每周浇水两次"), std::string::npos);
  ASSERT_FALSE(outcome.hits.empty());
  EXPECT_EQ(outcome.hits[0].source_path, "garden/tomatoes.md");
  // Dropped like a chunk whose row is gone: recalled, but under no filter counter.
  EXPECT_EQ(outcome.counters.vector_count, 7u);
  // Seven chunks were recalled, six current and one old. The filters account for six, so the old
  // chunk was taken out before they ran.
  EXPECT_EQ(outcome.counters.after_filter + outcome.counters.dropped_by_filter, 6u);
}

TEST_F(FiltersOnStores, TheArchiveViewShowsTheChunksOfArchivedNotes) {
  kb_.archive_note("cooking/noodles.md");
  RetrievalRequest archive = without_retry();
  archive.view = domain::Collection::ArchiveLib;
  RetrievalOutcome outcome = ok(kb_.retrieve("手擀面怎么醒面", archive));
  // Archiving does not stop the chunk from being recalled: one kept and five dropped still make
  // six. The view decides which side is shown.
  EXPECT_EQ(paths_of(outcome.candidates), std::set<std::string>{"cooking/noodles.md"});
  EXPECT_EQ(outcome.counters.dropped_by_filter, 5u);  // the active notes' chunks
  ASSERT_FALSE(outcome.hits.empty());
  EXPECT_EQ(outcome.hits[0].doc_lifecycle, domain::Lifecycle::Archived);

  // A note the user set aside as forgotten is in no view.
  kb_.exclude_note("cooking/noodles.md", "forgotten");
  // The request is the same as above, so only the exclusion can have emptied the result.
  EXPECT_TRUE(ok(kb_.retrieve("手擀面怎么醒面", archive)).candidates.empty());
}

}  // namespace
}  // namespace quillmere::retrieval::pass_test
