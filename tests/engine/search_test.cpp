// Search through the engine on an ingested fixture vault.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "engine/engine.hpp"
#include "ingestion/pipeline/pipeline.hpp"
#include "support/engine_folder.hpp"

namespace quillmere::engine {
namespace {

// Looks for a note by its whole path, so a note in a subfolder needs "projects/alpha.md". One
// candidate from the note is enough, whatever its rank, and an empty outcome gives false.
bool finds(const retrieval::RetrievalOutcome& outcome, std::string_view path) {
  return std::any_of(outcome.candidates.begin(), outcome.candidates.end(),
                     [&](const retrieval::SearchHit& hit) { return hit.source_path == path; });
}

// Gives every test its own sample vault, already ingested. The notes must be on disk before
// ingest() reads them, and a failed ASSERT in SetUp keeps the test body from running on a missing
// engine.
class EngineSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    folder.write_sample_vault();
    engine = folder.connect();
    ASSERT_TRUE(engine);
    ASSERT_TRUE(engine->ingest({}).has_value());
  }

  // Searches one view with the other request settings at their defaults. A failed search is
  // recorded and comes back as an empty outcome, so an EXPECT_FALSE(finds(...)) that follows would
  // hold, but the test still fails.
  retrieval::RetrievalOutcome search(std::string_view query,
                                     domain::Collection view = domain::Collection::All) {
    retrieval::RetrievalRequest request;
    request.view = view;
    auto outcome = engine->search({.query = std::string(query), .retrieval = request});
    EXPECT_TRUE(outcome.has_value()) << outcome.error().to_string();
    return outcome.value_or(retrieval::RetrievalOutcome{});
  }

  testing::EngineFolder folder;
  // Declared after the folder, hence destroyed before it: the engine goes first, then the folder
  // whose files it uses.
  EnginePtr engine;
};

// Takes one note through its states in order, each step relying on the one before: found in the
// default view, archived and found only through ArchiveLib, forgotten and gone from there too,
// then restored. The reindex has to run while the note is forgotten, since the restore is checked
// against an index rebuilt without it.
TEST_F(EngineSearch, FindsNotesAndHonoursTheirLifecycle) {
  EXPECT_TRUE(finds(search("Tomatoes need six hours of sun"), "garden.md"));
  // The outcome is dropped on purpose; the check is the EXPECT_TRUE inside search(). The engine
  // itself accepts the blank query that check_search refuses.
  search("");  // an empty query is embedded and searched like any other

  ASSERT_TRUE(engine->set_lifecycle("garden.md", LifecycleAction::Archive).has_value());
  EXPECT_FALSE(finds(search("Tomatoes need six hours of sun"), "garden.md"));
  EXPECT_TRUE(
      finds(search("Tomatoes need six hours of sun", domain::Collection::ArchiveLib), "garden.md"));
  ASSERT_TRUE(engine->set_lifecycle("garden.md", LifecycleAction::Forget).has_value());
  EXPECT_FALSE(
      finds(search("Tomatoes need six hours of sun", domain::Collection::ArchiveLib), "garden.md"));

  // Restored after a reindex stripped its vectors: searchable again.
  ASSERT_TRUE(engine->reindex({}).has_value());
  ASSERT_TRUE(engine->set_lifecycle("garden.md", LifecycleAction::Restore).has_value());
  EXPECT_TRUE(finds(search("Tomatoes need six hours of sun"), "garden.md"));
}

TEST_F(EngineSearch, ANoteThatLeftTheVaultKeepsItsRowsForTheArchiveView) {
  std::filesystem::remove(folder.vault() / "garden.md");
  folder.note("projects/alpha.md", "# Alpha project\n\nThe alpha project slips to April.\n");
  // One ingest meets both changes, the deleted file and the rewritten one. The first must be
  // counted as archived and leave its index rows alone, the second must replace its rows; a
  // removed count of 2 or more would mean that garden.md lost its rows as well.
  auto report = engine->ingest({});
  ASSERT_TRUE(report.has_value()) << report.error().to_string();
  EXPECT_EQ(report->pipeline.archived, 1u);
  EXPECT_EQ(report->index.removed, 1u);  // alpha's first version only
  EXPECT_FALSE(finds(search("Tomatoes need six hours of sun"), "garden.md"));
  EXPECT_TRUE(
      finds(search("Tomatoes need six hours of sun", domain::Collection::ArchiveLib), "garden.md"));
}

TEST_F(EngineSearch, ReadOnlyEngineSearchesAndReleasedOneSaysRebuilding) {
  // Opened while the fixture's engine still holds the writer side, so this also checks that the
  // two can be open together.
  auto reader = folder.open_read_only();
  ASSERT_TRUE(reader);
  retrieval::RetrievalRequest request;
  auto outcome = reader->search({.query = "alpha project offline search", .retrieval = request});
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_TRUE(finds(*outcome, "projects/alpha.md"));

  // The engine object stays usable as an object after this call, but its searches answer with an
  // error that callers can show, not with an empty result.
  engine->release_writer();
  auto released = engine->search({.query = "alpha", .retrieval = request});
  ASSERT_FALSE(released.has_value());
  EXPECT_EQ(released.error().message(), kRebuildingMessage);
}

// Notes edited over several ingests must rank exactly as a fresh ingest of the final vault:
// the rows of superseded chunks leave the vector table and the text index with the ingest
// that supersedes them, so they neither take recall places nor vanish after the lookup.
TEST(EngineSearchAfterEdits, RanksAsAFreshIngestOfTheFinalVault) {
  testing::EngineFolder edited;
  std::map<std::string, std::string> vault;
  // Writes a note to the edited folder and remembers its text. The map keeps the last text for
  // each path, so at the end it holds the final vault without its history. The text is moved into
  // the map only after the folder has had it.
  auto write = [&](const std::string& path, std::string text) {
    edited.note(path, text);
    vault[path] = std::move(text);
  };
  auto engine = edited.connect();
  ASSERT_TRUE(engine);
  auto ingest = [&] {
    auto report = engine->ingest({});
    EXPECT_TRUE(report.has_value()) << report.error().to_string();
    return report.value_or(IngestReport{});
  };

  write("garden.md",
        "# Tomatoes\n\nTomatoes need six hours of sun and deep watering twice a week.\n\n"
        "## Pests\n\nAphids gather under the leaves; rinse them off with soapy water.\n");
  write("coffee.md",
        "# Pour-over\n\nFifteen grams of beans, water at 93 degrees, bloom for thirty seconds.\n");
  write("projects/alpha.md", "# Alpha\n\nThe alpha project ships the offline search in March.\n");
  write("周会.md", "# 周会\n\n本周讨论了向量检索的召回率，决定下周完成评测。\n");
  ingest();

  // Rewrites three of the four notes and adds beta.md; projects/alpha.md stays untouched, so rows
  // that were never superseded are compared too.
  write("garden.md",
        "# Tomatoes\n\nTomatoes need eight hours of sun; water them at dawn.\n\n## Companions\n\n"
        "Basil grows beside them and keeps the whiteflies away.\n");
  write("coffee.md",
        "# Espresso\n\nEighteen grams ground fine, twenty-five seconds of extraction.\n");
  write("周会.md", "# 周会\n\n本周讨论了向量检索的召回率和延迟，决定下周上线。\n");
  write("projects/beta.md", "# Beta\n\nThe beta project moves the search index to a new disk.\n");
  EXPECT_GT(ingest().index.removed, 0u);

  // The last edit is written by a pipeline pass alone, as when an ingest is killed before
  // its index pass: the next ingest still takes the superseded rows out.
  write("garden.md",
        "# Tomatoes\n\nTomatoes need eight hours of sun; water them at dawn.\n\n## Companions\n\n"
        "Basil and marigold grow beside them and keep the whiteflies away.\n");
  // Runs the pipeline on the engine's own pool, so the new chunks reach the database while the
  // index still holds the old ones.
  auto pool = engine->pool();
  ASSERT_TRUE(pool.has_value());
  ASSERT_TRUE(ingestion::pipeline::run(*pool, edited.config()).has_value());
  EXPECT_GT(ingest().index.removed, 0u);
  // A second ingest with no edits in between must find nothing left to remove; otherwise the one
  // before it left superseded rows behind or counted them twice.
  EXPECT_EQ(ingest().index.removed, 0u);

  testing::EngineFolder fresh;
  // The map hands the notes over in path order, not in the order they were edited, so equal
  // results also show that ranking and chunk ids don't depend on ingest order.
  for (const auto& [path, text] : vault) fresh.note(path, text);
  auto fresh_engine = fresh.connect();
  ASSERT_TRUE(fresh_engine);
  ASSERT_TRUE(fresh_engine->ingest({}).has_value());

  retrieval::RetrievalRequest request;
  request.time_decay = false;  // the two vaults' files have different times
  // Some queries aim at text that only superseded versions held, such as the aphids and the coffee
  // beans, where a leftover row would rank high. Others aim at text added later, at the untouched
  // note or at Chinese text.
  for (std::string_view query :
       {"tomatoes hours of sun watering", "rinse aphids soapy water", "coffee beans bloom seconds",
        "espresso extraction", "basil marigold whiteflies", "alpha project offline search",
        "向量检索 召回率", "search index disk"}) {
    SCOPED_TRACE(query);
    auto after_edits = engine->search({.query = std::string(query), .retrieval = request});
    auto from_fresh = fresh_engine->search({.query = std::string(query), .retrieval = request});
    ASSERT_TRUE(after_edits.has_value()) << after_edits.error().to_string();
    ASSERT_TRUE(from_fresh.has_value()) << from_fresh.error().to_string();
    // The counters are compared as well as the hits because a leftover row can take a recall place
    // and then vanish at the lookup, which the final list alone wouldn't explain.
    const retrieval::RetrievalCounters& got = after_edits->counters;
    const retrieval::RetrievalCounters& want = from_fresh->counters;
    EXPECT_EQ(got.vector_count, want.vector_count);
    EXPECT_EQ(got.bm25_count, want.bm25_count);
    EXPECT_EQ(got.fused_count, want.fused_count);
    EXPECT_EQ(got.after_filter, want.after_filter);
    // Every fused candidate is accounted for: kept, or dropped by a counted filter.
    EXPECT_EQ(got.fused_count, got.after_filter + got.dropped_by_filter);
    // Fatal on a mismatch, since the loop below indexes both lists with the same i.
    ASSERT_EQ(after_edits->candidates.size(), from_fresh->candidates.size());
    for (size_t i = 0; i < from_fresh->candidates.size(); ++i) {
      const retrieval::SearchHit& hit = after_edits->candidates[i];
      const retrieval::SearchHit& expected = from_fresh->candidates[i];
      EXPECT_EQ(hit.chunk_id, expected.chunk_id) << "rank " << i;
      EXPECT_EQ(hit.bm25_rank, expected.bm25_rank) << "rank " << i;
      EXPECT_EQ(hit.vector_rank, expected.vector_rank) << "rank " << i;
      // Ids and ranks must match exactly, while scores may differ by 1e-4 as floating-point
      // results. A score that is absent counts as 0 here.
      EXPECT_NEAR(hit.bm25_score.value_or(0), expected.bm25_score.value_or(0), 1e-4);
      EXPECT_NEAR(hit.vector_distance.value_or(0), expected.vector_distance.value_or(0), 1e-4);
      EXPECT_NEAR(hit.final_score, expected.final_score, 1e-4);
    }
  }
}

}  // namespace
}  // namespace quillmere::engine
