// Whole ingests (pipeline and indexer) of a generated vault through edits, moves and
// deletions, checked in the database and in both search stores.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "fixture.hpp"
#include "support/small_file_system.hpp"

namespace quillmere::ingestion::test {
namespace {

using ::testing::Contains;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::IsSubsetOf;

class IngestTest : public VaultTest {
 protected:
  std::vector<std::string> text_hits(std::string_view query) {
    return hit_ids(ok(stores().text_index.search(query, 100, {})));
  }
  std::vector<std::string> chunk_ids(std::string_view where) {
    return ok(sql::fetch_all(pool(),
                             "SELECT c.chunk_id FROM chunks c JOIN documents d USING (doc_id) "
                             "WHERE " +
                                 std::string(where),
                             [](const sql::Row& row) { return row.text("chunk_id"); }));
  }
};

TEST_F(IngestTest, GeneratedVaultStaysInLineThroughEditsMovesAndDeletions) {
  auto notes = testing::generate_vault(30, 10);
  write_notes(notes);
  std::vector<IngestPhase> phases;
  auto first = run_ingest([&](IngestProgress p) {
    if (phases.empty() || phases.back() != p.phase) phases.push_back(p.phase);
  });
  EXPECT_THAT(phases, ElementsAre(IngestPhase::Scan, IngestPhase::Ingest, IngestPhase::Index));
  EXPECT_EQ(first.pipeline.created, 30u);
  EXPECT_EQ(first.index.indexed, first.pipeline.chunks_written);
  EXPECT_EQ(first.index.failed, 0u);
  EXPECT_EQ(first.index.vector_rows, first.index.indexed);
  EXPECT_EQ(first.index.bm25_docs, first.index.indexed);
  for (const auto& note : notes) expect_current(note.rel_path);
  expect_stores_match();
  EXPECT_THAT(text_hits("marker7"),
              IsSubsetOf(chunk_ids("d.source_path = '" + testing::note_path(7) + "'")));
  EXPECT_FALSE(text_hits("marker7").empty());

  // Edit one note, delete one, move one.
  auto edited = notes[3];
  edited.text.replace(edited.text.find("marker3"), 7, "rewritten3");
  write_note(edited.rel_path, edited.text);
  remove_note(notes[5].rel_path);
  move_note(notes[8].rel_path, "moved/away.md");
  auto second = run_ingest();
  EXPECT_EQ(second.pipeline.replaced, 1u);
  EXPECT_EQ(second.pipeline.created, 1u);
  EXPECT_EQ(second.pipeline.archived, 2u);
  EXPECT_EQ(second.index.indexed, second.pipeline.chunks_written);
  EXPECT_TRUE(second.index.errors.empty());
  for (const auto& note : notes) {
    if (note.rel_path != notes[5].rel_path && note.rel_path != notes[8].rel_path)
      expect_current(note.rel_path);
  }
  expect_current("moved/away.md");
  expect_stores_match();

  auto active = chunk_ids("c.lifecycle = 'active' AND d.lifecycle = 'active'");
  EXPECT_THAT(text_hits("rewritten3"), Contains(::testing::AnyOfArray(active)));
  // The edited note's old chunks leave both stores with this ingest; the notes that left the
  // vault (the deleted one, the moved one's old path) keep theirs for the archive view.
  auto superseded = chunk_ids("c.lifecycle = 'archived' AND d.lifecycle = 'active'");
  EXPECT_FALSE(superseded.empty());
  EXPECT_EQ(second.index.removed, superseded.size());
  EXPECT_TRUE(text_hits("marker3").empty());
  auto left = chunk_ids("d.lifecycle = 'archived'");
  EXPECT_EQ(second.index.vector_rows, active.size() + left.size());
  EXPECT_EQ(second.index.bm25_docs, active.size() + left.size());
  auto deleted = text_hits("marker5");
  EXPECT_FALSE(deleted.empty());
  EXPECT_THAT(deleted, Each(::testing::AnyOfArray(left)));
  EXPECT_THAT(text_hits("marker8"),
              Contains(::testing::AnyOfArray(chunk_ids("d.source_path = 'moved/away.md'"))));

  auto third = run_ingest();
  EXPECT_EQ(third.pipeline.skipped, third.pipeline.scanned);
  EXPECT_EQ(third.index.indexed, 0u);
  EXPECT_EQ(third.index.removed, 0u);

  auto json = to_json(second);
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_THAT(keys, ElementsAre("scanned", "created", "replaced", "skipped", "archived",
                                "chunks_written", "fm_warnings", "errors", "indexed", "failed",
                                "vector_rows", "bm25_docs", "elapsed_ms"));
  EXPECT_EQ(json["indexed"], second.index.indexed);
}

// The vector table's disk fills during an ingest: the run stays "running" while it indexes,
// is closed "partial" saying how many chunks failed, and once space is free again the next
// ingest tries those chunks again until every one is indexed.
TEST_F(IngestTest, ChunksThatFailedOnAFullDiskAreRetriedByTheNextIngest) {
  testing::SmallFileSystem disk(2 * 1024 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.unavailable();
  config_.vector_table_path = disk.path() / "vectors";
  auto notes = testing::generate_vault(30, 6);
  // The first note makes the vector table and its side files; then the disk fills.
  write_note(notes[0].rel_path, notes[0].text);
  run_ingest();
  notes.erase(notes.begin());
  write_notes(notes);
  ASSERT_GT(disk.fill(), 0u);

  auto last_run = [&] {
    return text_of(
        "SELECT status AS value FROM ingest_runs ORDER BY started_at DESC, rowid DESC LIMIT 1");
  };
  std::vector<std::string> while_indexing;
  auto full = run_ingest([&](IngestProgress p) {
    if (p.phase == IngestPhase::Index) while_indexing.push_back(last_run().value_or(""));
  });
  ASSERT_FALSE(while_indexing.empty());
  EXPECT_THAT(while_indexing, Each(std::string("running")));
  ASSERT_GT(full.index.failed, 0u);
  EXPECT_EQ(last_run(), "partial");
  const std::string failed_line = fmt::format(
      "{} chunk(s) could not be indexed and stay unsearchable until the next ingest tries them "
      "again",
      full.index.failed);
  auto recorded = nlohmann::json::parse(*text_of(
      "SELECT error_json AS value FROM ingest_runs ORDER BY started_at DESC, rowid DESC LIMIT 1"));
  EXPECT_THAT(recorded, Contains(failed_line));
  EXPECT_EQ(count("SELECT COUNT(*) FROM chunks WHERE index_status = 'error'"),
            static_cast<int64_t>(full.index.failed));

  disk.free_filler();
  auto retried = run_ingest();
  EXPECT_EQ(retried.retried, full.index.failed);
  EXPECT_EQ(retried.index.failed, 0u) << ::testing::PrintToString(retried.index.errors);
  EXPECT_EQ(last_run(), "success");
  EXPECT_EQ(count("SELECT COUNT(*) FROM chunks WHERE lifecycle = 'active' AND index_status != "
                  "'indexed'"),
            0);
  expect_stores_match();
}

}  // namespace
}  // namespace quillmere::ingestion::test
