// Archiving, forgetting and restoring documents, and the normal form of vault paths.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/engine.hpp"
#include "kb_rows.hpp"
#include "storage/sqlite/query.hpp"
#include "support/engine_folder.hpp"

namespace quillmere::engine {
namespace {

using storage::sqlite::DbPool;
using storage::sqlite::Row;
using testing::EngineFolder;

// Follows a note through archive, forget and restore, reading the stored row back after a change
// instead of trusting the returned summary alone. The fixture works on hand-written rows for state
// and counting rules, while the later tests ingest real files so that search can confirm what a
// restore brought back. A document's lifecycle and that of its chunks are separate columns, and
// much of what is checked here depends on how the two interact. The path table at the end covers a
// normalisation that set_lifecycle does not apply.
struct DocState {
  std::string lifecycle;
  std::optional<std::string> excluded_reason;
  std::optional<std::string> deleted_at;
  std::string updated_at;
};

// Reads one document's row by its id. The id must exist: a missing row ends the test with an
// exception.
DocState doc_state(const DbPool& pool, std::string_view doc_id) {
  auto row = storage::sqlite::fetch_optional(
      pool,
      "SELECT lifecycle, excluded_reason, deleted_at, updated_at FROM documents WHERE doc_id = ?",
      [](const Row& r) -> Result<DocState> {
        // The dereference removes the read result around each column; for the nullable ones an
        // empty optional remains when the column is NULL.
        return DocState{*r.text("lifecycle"), *r.optional_text("excluded_reason"),
                        *r.optional_text("deleted_at"), *r.text("updated_at")};
      },
      doc_id);
  // The first value() unwraps the query result, the second the optional row. Both throw when
  // empty, so a test never compares a made-up state.
  return row.value().value();
}

class Lifecycle : public ::testing::Test {
 protected:
  // Leaves one active note, d1, with three active chunks c0 to c2. The counts of 3 in the tests
  // come from here.
  void SetUp() override {
    engine = folder.connect();
    ASSERT_TRUE(engine);
    pool = *engine->pool();
    testing::add_document(*pool, "d1", "notes/a.md");
    for (int i = 0; i < 3; ++i) {
      testing::add_chunk(*pool, "c" + std::to_string(i), "d1", i, "text", 0, 4);
    }
  }

  EngineFolder folder;
  EnginePtr engine;
  // Optional because there is no pool until SetUp has opened the engine.
  std::optional<DbPool> pool;
};

TEST_F(Lifecycle, ArchiveForgetRestoreRecordFactAndWish) {
  auto archived = engine->set_lifecycle("notes/a.md", LifecycleAction::Archive);
  ASSERT_TRUE(archived.has_value()) << archived.error().to_string();
  EXPECT_EQ(archived->doc_id, "d1");
  EXPECT_EQ(archived->path, "notes/a.md");
  EXPECT_EQ(archived->title, "title of notes/a.md");
  EXPECT_EQ(archived->chunks, 3u);
  EXPECT_EQ(archived->lifecycle, "archived");
  // The lifecycle column holds the present state and excluded_reason the user's wish behind it.
  // Both are read from the database to show that the change was stored, not just reported.
  auto state = doc_state(*pool, "d1");
  EXPECT_EQ(state.lifecycle, "archived");
  EXPECT_EQ(state.excluded_reason, "archived");

  // Forgetting starts from an archived note, so the reason must be replaced, not kept from the
  // earlier step. The row itself stays, marked with a deletion time, which is what makes the
  // restore below possible.
  auto forgotten = engine->set_lifecycle("notes/a.md", LifecycleAction::Forget);
  ASSERT_TRUE(forgotten.has_value());
  EXPECT_EQ(forgotten->lifecycle, "deleted");
  state = doc_state(*pool, "d1");
  EXPECT_EQ(state.lifecycle, "deleted");
  EXPECT_EQ(state.excluded_reason, "forgotten");
  ASSERT_TRUE(state.deleted_at.has_value());

  auto restored = engine->set_lifecycle("notes/a.md", LifecycleAction::Restore);
  ASSERT_TRUE(restored.has_value());
  EXPECT_EQ(restored->lifecycle, "active");
  EXPECT_EQ(restored->chunks, 3u);
  state = doc_state(*pool, "d1");
  EXPECT_EQ(state.lifecycle, "active");
  // A restore must clear both marks; a leftover reason or deletion time would contradict the
  // active state.
  EXPECT_FALSE(state.excluded_reason.has_value());
  EXPECT_FALSE(state.deleted_at.has_value());
}

TEST_F(Lifecycle, RestoreBringsBackArchivedChunksOnlyWhenNoneIsActive) {
  // This note has no active chunk at all, so a restore has to bring back the archived ones, and
  // both are counted.
  testing::add_document(*pool, "d2", "gone.md", "archived");
  testing::add_chunk(*pool, "g0", "d2", 0, "old", 0, 3, "indexed", "archived");
  testing::add_chunk(*pool, "g1", "d2", 1, "old", 3, 6, "indexed", "archived");
  auto restored = engine->set_lifecycle("gone.md", LifecycleAction::Restore);
  ASSERT_TRUE(restored.has_value());
  EXPECT_EQ(restored->chunks, 2u);

  // Here d1 still has its three active chunks, so the archived c9 is taken for an older version
  // and left alone: the count is 3, not 4.
  testing::add_chunk(*pool, "c9", "d1", 9, "archived one", 0, 4, "indexed", "archived");
  restored = engine->set_lifecycle("notes/a.md", LifecycleAction::Restore);
  ASSERT_TRUE(restored.has_value());
  EXPECT_EQ(restored->chunks, 3u);
}

TEST_F(Lifecycle, PathsAreMatchedExactly) {
  // The first three spellings would become notes/a.md if they were normalised. They must fail all
  // the same, because the lookup compares the path with the stored one character by character.
  for (const char* path : {"notes\\a.md", "./notes/a.md", " notes/a.md", "missing.md"}) {
    auto change = engine->set_lifecycle(path, LifecycleAction::Archive);
    ASSERT_FALSE(change.has_value()) << path;
    EXPECT_EQ(change.error().to_string(),
              std::string("Invalid data: note not found in the knowledge base: ") + path +
                  " (the path must be relative to the vault root, e.g. notes/xxx.md)");
  }
  EXPECT_EQ(doc_state(*pool, "d1").lifecycle, "active");
}

TEST_F(Lifecycle, ReadOnlyEngineRefusesEveryAction) {
  auto read_only = folder.open_read_only();
  ASSERT_TRUE(read_only);
  for (auto action :
       {LifecycleAction::Archive, LifecycleAction::Restore, LifecycleAction::Forget}) {
    auto change = read_only->set_lifecycle("notes/a.md", action);
    ASSERT_FALSE(change.has_value());
    EXPECT_EQ(change.error().message(), kReadOnlyLifecycleMessage);
  }
  // Checked in the database as well, since an action could report a refusal after having written.
  EXPECT_EQ(doc_state(*pool, "d1").lifecycle, "active");
}

// The hits of a search for the query, which must succeed, without the decay by file time.
std::vector<retrieval::SearchHit> search_hits(Engine& engine, std::string_view query) {
  retrieval::RetrievalRequest request;
  // Without the decay, the ranking does not shift with the age of the files the test has just
  // written.
  request.time_decay = false;
  auto found = engine.search({.query = std::string(query), .retrieval = request});
  EXPECT_TRUE(found.has_value()) << found.error().to_string();
  // A failed search yields an empty list, which the callers' check for hits then catches.
  return found ? std::move(found->candidates) : std::vector<retrieval::SearchHit>{};
}

// A note edited, then removed from the vault, keeps both versions in the archive; restoring
// it brings back its last version alone, which search then finds.
TEST(LifecycleOfARemovedNote, RestoreAfterRemovalBringsBackTheLastVersion) {
  EngineFolder folder;
  auto engine = folder.connect();
  ASSERT_TRUE(engine);
  // An assertion inside the lambda ends the lambda, not the test, so a failed ingest is reported
  // and the later checks still run.
  auto ingest = [&] {
    auto report = engine->ingest({});
    ASSERT_TRUE(report.has_value()) << report.error().to_string();
  };
  folder.note("garden.md",
              "# Tomatoes\n\nTomatoes need six hours of sun.\n\n## Pests\n\nAphids gather under "
              "the leaves.\n\n## Harvest\n\nPick them when they are red.\n");
  ingest();
  folder.note("garden.md",
              "# Tomatoes\n\nTomatoes need eight hours of sun.\n\n## Companions\n\nMarigold "
              "keeps the whiteflies away.\n");
  ingest();
  auto pool = engine->pool();
  ASSERT_TRUE(pool.has_value());
  auto active_chunks = [&] {
    return storage::sqlite::fetch_count(*pool,
                                        "SELECT COUNT(*) FROM chunks WHERE lifecycle = 'active'")
        .value();
  };
  // Taken while the second version is in place, so this is the number of chunks that a correct
  // restore has to reach again. The chunks of the first version are already out of the active set.
  const auto last_version_chunks = active_chunks();
  std::filesystem::remove(folder.vault() / "garden.md");
  // This ingest finds the file missing and takes the note out of the active set; no call to
  // set_lifecycle is involved.
  ingest();

  auto restored = engine->set_lifecycle("garden.md", LifecycleAction::Restore);
  ASSERT_TRUE(restored.has_value()) << restored.error().to_string();
  EXPECT_EQ(restored->lifecycle, "active");
  EXPECT_EQ(static_cast<std::int64_t>(restored->chunks), last_version_chunks);
  // Comparing the table as well as the returned count catches a restore that also revives chunks
  // of the first version.
  EXPECT_EQ(active_chunks(), last_version_chunks);

  auto hits = search_hits(*engine, "marigold whiteflies");
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits.front().source_path, "garden.md");
  for (const auto& hit : hits) {
    // "six hours" and "Aphids" occur in the first version alone, so finding either would mean that
    // old text came back.
    EXPECT_EQ(hit.chunk_text.find("six hours"), std::string::npos) << hit.chunk_text;
    EXPECT_EQ(hit.chunk_text.find("Aphids"), std::string::npos) << hit.chunk_text;
  }
}

// A reindex rebuilds the indexes from the active notes; a note that had left the vault
// before it is indexed again when it is restored, so search finds it.
TEST(LifecycleOfARemovedNote, RestoreAfterAReindexIndexesTheNoteAgain) {
  EngineFolder folder;
  auto engine = folder.connect();
  ASSERT_TRUE(engine);
  folder.note("keep.md", "# Coffee\n\nFifteen grams of beans, water at 93 degrees.\n");
  folder.note("garden.md", "# Tomatoes\n\nMarigold keeps the whiteflies away.\n");
  ASSERT_TRUE(engine->ingest({}).has_value());
  std::filesystem::remove(folder.vault() / "garden.md");
  // The removal has to be ingested before the reindex. Otherwise the note would still be active
  // and the rebuild would index it, leaving the restore nothing to prove.
  ASSERT_TRUE(engine->ingest({}).has_value());
  auto rebuilt = engine->reindex({});
  ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error().to_string();

  auto restored = engine->set_lifecycle("garden.md", LifecycleAction::Restore);
  ASSERT_TRUE(restored.has_value()) << restored.error().to_string();
  // The text index and the vectors were rebuilt without this note, so a hit shows that the restore
  // put it back.
  auto hits = search_hits(*engine, "marigold whiteflies");
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits.front().source_path, "garden.md");
}

// Outer blanks go first, including the wide space U+3000, then leading "./" parts, however many;
// backslashes become slashes and trailing slashes are dropped. The order shows in ".\a.md": it
// does not begin with "./" when prefixes are removed, so it ends as "./a.md". A bare "./" becomes
// empty.
TEST(NormalizeRelPath, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"  ./notes\\sub\\a.md/ ", "notes/sub/a.md"},
      {"././a.md", "a.md"},
      {"./", ""},
      {".\\a.md", "./a.md"},
      {"\u3000dir//", "dir"},
      {"plain.md", "plain.md"},
      // Letter case is kept: on a case-sensitive file system Notes/A.md and notes/a.md are
      // two files, and a stored source_path is looked up exactly.
      {"Notes/Ärger.MD", "Notes/Ärger.MD"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(normalize_rel_path(in), out) << in;
}

}  // namespace
}  // namespace quillmere::engine
