// Whole ingests (pipeline and indexer) of a generated vault through edits, moves and
// deletions, checked in the database and in both search stores.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixture.hpp"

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

}  // namespace
}  // namespace quillmere::ingestion::test
