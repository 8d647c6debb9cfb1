// Opening an engine writable and read-only, what it reports, and what an engine whose
// components were released answers.
#include <gtest/gtest.h>

#include "engine/engine.hpp"
#include "kb_rows.hpp"
#include "support/engine_folder.hpp"
#include "support/fake_llm_server.hpp"

namespace quillmere::engine {
namespace {

namespace fs = std::filesystem;
using testing::EngineFolder;

// Checks which side effects an open leaves behind when it fails at different stages, and what
// status() reports once it succeeds. A bad configuration stops before anything is created, a
// missing database stops a read-only open, and a missing model stops a writable one after its
// database exists. Status tests then use an empty folder, hand-written rows and several language
// model settings. The last test empties an engine with release_writer() and checks that its
// operations answer with one shared error.
TEST(EngineOpen, InvalidConfigurationTouchesNothing) {
  EngineFolder folder;
  folder.config().embedding_dim = 0;
  for (bool read_only : {false, true}) {
    auto engine =
        read_only ? Engine::open_read_only(folder.config()) : Engine::connect(folder.config());
    ASSERT_FALSE(engine.has_value());
    EXPECT_EQ(engine.error().kind(), ErrorKind::Config);
  }
  EXPECT_FALSE(fs::exists(folder.data()));
}

TEST(EngineOpen, ReadOnlyNeedsAnExistingDatabaseButLeavesTheIndexFolder) {
  EngineFolder folder;
  // Nothing has been opened for writing yet, so there is no database to read. The error tells the
  // user how to get one.
  auto engine = Engine::open_read_only(folder.config());
  ASSERT_FALSE(engine.has_value());
  EXPECT_EQ(engine.error().to_string(),
            "Config error: knowledge base database does not exist: " +
                display_path(folder.config().sqlite_path) +
                " (run one ingest in the desktop app or the CLI first)");
  // A read-only open must not create the database, or the next attempt would succeed on an empty
  // knowledge base and hide the mistake.
  EXPECT_FALSE(fs::exists(folder.config().sqlite_path));
  EXPECT_TRUE(fs::exists(folder.config().text_index_path));
}

TEST(EngineOpen, MissingModelFailsAfterTheDatabaseWasCreated) {
  EngineFolder folder;
  // Points at a folder without models, so opening fails at the embedding model, a later step than
  // the database.
  folder.config().model_cache_dir = folder.data() / "no-models";
  auto engine = Engine::connect(folder.config());
  ASSERT_FALSE(engine.has_value());
  EXPECT_EQ(engine.error().kind(), ErrorKind::Config);
  // The database stays after the failed open, so callers cannot take its existence as a sign that
  // an engine was once opened successfully.
  EXPECT_TRUE(fs::exists(folder.config().sqlite_path));
}

TEST(EngineOpen, FreshEngineReportsAnEmptyKnowledgeBase) {
  EngineFolder folder;
  auto engine = folder.connect();
  ASSERT_TRUE(engine);
  EXPECT_FALSE(engine->read_only());
  EXPECT_FALSE(engine->ingest_running());
  auto status = engine->status();
  ASSERT_TRUE(status.has_value()) << status.error().to_string();
  EXPECT_EQ(status->index_version, "4");
  EXPECT_EQ(status->embedding_model, "bge-small-zh-v1.5");
  EXPECT_EQ(status->embedding_dim, 512u);
  EXPECT_EQ(status->vault_path, display_path(folder.vault()));
  EXPECT_FALSE(status->llm_configured);
  EXPECT_FALSE(status->llm_model.has_value());
  // Counts cannot be negative, so a sum of 0 means that each one is 0.
  EXPECT_EQ(
      status->documents + status->chunks + status->indexed + status->pending + status->error_chunks,
      0);
  // Empty rather than a blank record, so a caller can tell "never ingested" from a run with no
  // result.
  EXPECT_FALSE(status->last_ingest.has_value());

  auto read_only = folder.open_read_only();
  ASSERT_TRUE(read_only);
  EXPECT_TRUE(read_only->read_only());
  EXPECT_TRUE(read_only->status().has_value());
}

TEST(EngineOpen, StatusCountsOnlyActiveDocumentsAndActiveChunks) {
  EngineFolder folder;
  auto engine = folder.connect();
  auto pool = engine->pool();
  ASSERT_TRUE(pool.has_value());
  testing::add_document(*pool, "d1", "a.md");
  testing::add_document(*pool, "d2", "b.md", "archived");
  testing::add_chunk(*pool, "c1", "d1", 0, "x", 0, 1, "indexed");
  testing::add_chunk(*pool, "c2", "d1", 1, "y", 1, 2, "pending");
  testing::add_chunk(*pool, "c3", "d1", 2, "z", 2, 3, "error");
  // Marked "indexed" on purpose: if archived rows were counted, the results would be 2 documents,
  // 4 chunks and 2 indexed instead of 1, 3 and 1.
  testing::add_chunk(*pool, "c4", "d2", 0, "w", 0, 1, "indexed", "archived");
  auto status = engine->status();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->documents, 1);  // the archived one is not counted
  EXPECT_EQ(status->chunks, 3);
  EXPECT_EQ(status->indexed, 1);
  EXPECT_EQ(status->pending, 1);
  EXPECT_EQ(status->error_chunks, 1);
}

TEST(EngineOpen, LanguageModelClientsFollowTheConfiguration) {
  testing::FakeLlmServer server;
  struct Case {
    const char* name;
    std::optional<std::string> model;
    std::optional<std::string> fast_model;
    // Set when the API key could not be read. It outweighs the model names, as the third case
    // shows: both models are given, yet no client is expected.
    std::optional<std::string> key_error;
    // Whether the engine should report a configured language model.
    bool llm;
  };
  const Case cases[] = {
      {"main and fast", "main-model", "fast-model", std::nullopt, true},
      {"none configured", std::nullopt, std::nullopt, std::nullopt, false},
      {"credential failure", "main-model", "fast-model", "no secret service", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineFolder folder;
    folder.config().llm_base_url = server.base_url();
    folder.config().llm_model = c.model;
    folder.config().llm_fast_model = c.fast_model;
    folder.config().llm_api_key_error = c.key_error;
    auto engine = folder.connect();
    ASSERT_TRUE(engine);
    auto status = engine->status();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->llm_configured, c.llm);
    // The model name is reported only together with a working client. After a credential failure
    // the configured name must not show up, as it would suggest that questions can be answered.
    EXPECT_EQ(status->llm_model, c.llm ? c.model : std::nullopt);
  }
}

TEST(EngineOpen, ReleasedEngineAnswersEveryOperationWithTheRebuildingText) {
  EngineFolder folder;
  auto engine = folder.connect();
  ASSERT_TRUE(engine);
  // Copied while the engine still has its components; the end of the test shows that the copy does
  // not depend on them.
  auto kept_pool = engine->pool();
  ASSERT_TRUE(kept_pool.has_value());
  engine->release_writer();
  engine->release_writer();  // already empty: returns at once

  // Error texts carry the prefix of their kind, so the expected text is the shared message behind
  // "Invalid data: ".
  const std::string rebuilding = "Invalid data: " + std::string(kRebuildingMessage);
  EXPECT_EQ(engine->pool().error().to_string(), rebuilding);
  EXPECT_EQ(engine->status().error().to_string(), rebuilding);
  EXPECT_EQ(engine->doctor().error().to_string(), rebuilding);
  // No note a.md exists, so without the early check this call would say that the note was not
  // found. The released state has to be tested before the path is looked up.
  EXPECT_EQ(engine->set_lifecycle("a.md", LifecycleAction::Archive).error().to_string(),
            rebuilding);
  // A pool copied before the release stays usable.
  EXPECT_TRUE(storage::sqlite::stats(*kept_pool).has_value());
  // The index folder is free for a writer again.
  auto writer = storage::text_index::Bm25Index::open_or_create(folder.config().text_index_path,
                                                               /*writable=*/true);
  // Opening a second writer succeeds only if the release gave up the engine's hold on the index
  // folder, which a rebuild needs before it deletes that folder.
  EXPECT_TRUE(writer.has_value()) << writer.error().to_string();
}

}  // namespace
}  // namespace quillmere::engine
