// Whole ingests (pipeline and indexer) of a generated vault through edits, moves and
// deletions, checked in the database and in both search stores.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <map>
#include <random>

#include <nlohmann/json.hpp>

#include "fixture.hpp"
#include "storage/sqlite/codecs.hpp"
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

// The stored vector of every active chunk by chunk id.
std::map<std::string, std::vector<float>> active_vectors(const sql::DbPool& pool) {
  auto rows = ok(sql::fetch_all(
      pool,
      "SELECT c.chunk_id, c.embedding FROM chunks c WHERE c.lifecycle = 'active' AND "
      "c.index_status = 'indexed'",
      [](const sql::Row& row) -> Result<std::pair<std::string, std::vector<float>>> {
        auto id = row.text("chunk_id");
        if (!id) return fail(id.error());
        auto blob = sql::get_embedding(row);
        return std::pair{std::move(*id), blob ? sql::decode_embedding_blob(std::move(*blob))
                                              : std::vector<float>{}};
      }));
  return {rows.begin(), rows.end()};
}

struct NoteEdit {
  std::string name;
  std::function<std::string(std::string)> edit;
  size_t most_embedded;  // chunks the second ingest may embed; SIZE_MAX = all of them

  friend void PrintTo(const NoteEdit& edit, std::ostream* out) { *out << edit.name; }
};

class EditReuseTest : public IngestTest, public ::testing::WithParamInterface<NoteEdit> {};

// An edit embeds only the chunks whose embedding text changed; every other chunk keeps its
// stored vector, and the result is what a fresh ingest of the edited vault stores.
TEST_P(EditReuseTest, EditEmbedsOnlyChangedChunksAndMatchesAFreshIngest) {
  std::mt19937 rng(11);
  const std::string rel_path = "large.md";
  const std::string original = testing::note_text(1, 200, rng);
  write_note(rel_path, original);
  write_note("other.md", testing::note_text(2, 3, rng));
  auto first = run_ingest();
  ASSERT_GT(first.index.indexed, 40u);

  const std::string edited = GetParam().edit(original);
  write_note(rel_path, edited);
  auto second = run_ingest();
  ASSERT_TRUE(second.index.errors.empty());
  EXPECT_EQ(second.index.indexed, second.pipeline.chunks_written);
  EXPECT_EQ(second.index.embedded + second.index.reused, second.index.indexed);
  if (GetParam().most_embedded == SIZE_MAX) {
    EXPECT_EQ(second.index.reused, 0u);
  } else {
    EXPECT_GE(second.index.embedded, 1u);
    EXPECT_LE(second.index.embedded, GetParam().most_embedded);
  }
  expect_current(rel_path);
  expect_stores_match();

  testing::TempDir fresh_dir;
  auto fresh_config = test_config(fresh_dir.path());
  testing::write_file(fresh_config.vault_path / rel_path, edited);
  testing::write_file(fresh_config.vault_path / "other.md",
                      testing::read_file(vault() / "other.md"));
  auto fresh_pool = ok(sql::connect(fresh_config.sqlite_path));
  auto fresh_stores = SearchStores::open(fresh_config);
  auto fresh = ok(ingest(fresh_config, fresh_pool, fresh_stores));
  EXPECT_EQ(fresh.index.reused, 0u);

  auto expected = active_vectors(fresh_pool);
  auto got = active_vectors(pool());
  ASSERT_EQ(got.size(), expected.size());
  for (const auto& [chunk_id, vector] : expected) {
    SCOPED_TRACE(chunk_id);
    auto found = got.find(chunk_id);
    ASSERT_NE(found, got.end());
    ASSERT_EQ(found->second.size(), vector.size());
    // A vector embedded in another batch may differ in the last bits (padding to the
    // batch's longest text), as two fresh ingests with other batch cuts do.
    for (size_t i = 0; i < vector.size(); ++i) EXPECT_NEAR(found->second[i], vector[i], 1e-5f);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Edits, EditReuseTest,
    ::testing::Values(NoteEdit{"AppendOneLine",
                               [](std::string text) { return text + "One more line.\n"; }, 2},
                      NoteEdit{"InsertParagraphInTheMiddle",
                               [](std::string text) {
                                 return text.insert(text.find("## Section 7"),
                                                    "An inserted paragraph in the middle.\n\n");
                               },
                               3},
                      NoteEdit{"RenameTheTitle",
                               [](std::string text) {
                                 return text.replace(text.find("# Note 1 "), 9, "# Renamed note ");
                               },
                               SIZE_MAX}),
    [](const auto& info) { return info.param.name; });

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
