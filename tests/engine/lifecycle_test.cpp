// Archiving, forgetting and restoring documents, and the normal form of vault paths.
#include <gtest/gtest.h>

#include "engine/engine.hpp"
#include "kb_rows.hpp"
#include "storage/sqlite/query.hpp"
#include "support/engine_folder.hpp"

namespace quillmere::engine {
namespace {

using storage::sqlite::DbPool;
using storage::sqlite::Row;
using testing::EngineFolder;

struct DocState {
  std::string lifecycle;
  std::optional<std::string> excluded_reason;
  std::optional<std::string> deleted_at;
  std::string updated_at;
};

DocState doc_state(const DbPool& pool, std::string_view doc_id) {
  auto row = storage::sqlite::fetch_optional(
      pool,
      "SELECT lifecycle, excluded_reason, deleted_at, updated_at FROM documents WHERE doc_id = ?",
      [](const Row& r) -> Result<DocState> {
        return DocState{*r.text("lifecycle"), *r.optional_text("excluded_reason"),
                        *r.optional_text("deleted_at"), *r.text("updated_at")};
      },
      doc_id);
  return row.value().value();
}

class Lifecycle : public ::testing::Test {
 protected:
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
  auto state = doc_state(*pool, "d1");
  EXPECT_EQ(state.lifecycle, "archived");
  EXPECT_EQ(state.excluded_reason, "archived");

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
  EXPECT_FALSE(state.excluded_reason.has_value());
  EXPECT_FALSE(state.deleted_at.has_value());
}

TEST_F(Lifecycle, RestoreBringsBackArchivedChunksOnlyWhenNoneIsActive) {
  testing::add_document(*pool, "d2", "gone.md", "archived");
  testing::add_chunk(*pool, "g0", "d2", 0, "old", 0, 3, "indexed", "archived");
  testing::add_chunk(*pool, "g1", "d2", 1, "old", 3, 6, "indexed", "archived");
  auto restored = engine->set_lifecycle("gone.md", LifecycleAction::Restore);
  ASSERT_TRUE(restored.has_value());
  EXPECT_EQ(restored->chunks, 2u);

  testing::add_chunk(*pool, "c9", "d1", 9, "archived one", 0, 4, "indexed", "archived");
  restored = engine->set_lifecycle("notes/a.md", LifecycleAction::Restore);
  ASSERT_TRUE(restored.has_value());
  EXPECT_EQ(restored->chunks, 3u);
}

TEST_F(Lifecycle, PathsAreMatchedExactly) {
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
  EXPECT_EQ(doc_state(*pool, "d1").lifecycle, "active");
}

TEST(NormalizeRelPath, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"  ./notes\\sub\\a.md/ ", "notes/sub/a.md"},
      {"././a.md", "a.md"},
      {"./", ""},
      {".\\a.md", "./a.md"},
      {"\u3000dir//", "dir"},
      {"plain.md", "plain.md"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(normalize_rel_path(in), out) << in;
}

}  // namespace
}  // namespace quillmere::engine
