// The index status tool: its text block, its structured object and its failures.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "engine/engine.hpp"
#include "engine/writer_lock.hpp"
#include "files/folder_lock.hpp"
#include "storage/sqlite/query.hpp"
#include "support/tools_fixture.hpp"

namespace quillmere::mcp {
namespace {

using testing::Ingested;
using testing::reply_of;
using testing::ToolsFixture;

// Runs the statement through the pool of the engine that `kb`'s own tools use, so the next status
// call reads the changed rows. A failed assertion leaves only this helper; the calling test
// carries on.
void run_sql(ToolsFixture& kb, std::string_view sql) {
  auto engine = kb.tools().engine();
  ASSERT_TRUE(engine.has_value()) << engine.error().to_string();
  auto pool = (*engine)->pool();
  ASSERT_TRUE(pool.has_value()) << pool.error().to_string();
  auto done = storage::sqlite::execute(*pool, sql);
  ASSERT_TRUE(done.has_value()) << done.error().to_string();
}

TEST(IndexStatusTool, FreshKnowledgeBaseHasNoIngestRun) {
  ToolsFixture kb;  // writable: the first call creates an empty database
  const ToolOutput reply = reply_of(kb.tools().index_status());
  auto status = (*kb.tools().engine())->status();
  ASSERT_TRUE(status.has_value());
  // Model name and dimension are taken from the engine, so the test fixes the wording, the zero
  // counts and the index version without depending on which model is configured.
  EXPECT_EQ(reply.text, fmt::format("documents 0; chunks 0 (indexed 0, pending 0, failed 0)\n"
                                    "index version 4; model {} ({} dims)\n"
                                    "last ingest: none (ingest may never have run)\n"
                                    "the index is up to date.",
                                    status->embedding_model, status->embedding_dim));
  ASSERT_TRUE(reply.structured.has_value());
  // Values that do not exist yet are present as JSON null; `at` would throw if the key were left
  // out.
  EXPECT_TRUE(reply.structured->at("last_ingest").is_null());
  EXPECT_TRUE(reply.structured->at("llm_model").is_null());
}

TEST(IndexStatusTool, IngestedKnowledgeBaseMatchesTheEngineStatus) {
  ToolsFixture kb({}, Ingested::Yes);
  const ToolOutput reply = reply_of(kb.tools().index_status());
  auto status = (*kb.tools().engine())->status();
  ASSERT_TRUE(status.has_value());
  // With an empty index the comparisons below could match on zeros alone and show nothing about
  // counting chunks.
  ASSERT_GT(status->chunks, 0);
  // Both optionals are dereferenced below, so a missing run or finish time has to end the test
  // here.
  ASSERT_TRUE(status->last_ingest && status->last_ingest->finished_at);
  const auto& run = *status->last_ingest;
  // {0} stands for the total and for the indexed count, which are equal after a clean ingest: 7
  // chunks would read "chunks 7 (indexed 7, pending 0, failed 0)".
  EXPECT_EQ(reply.text, fmt::format("documents 3; chunks {0} (indexed {0}, pending 0, failed 0)\n"
                                    "index version 4; model {1} ({2} dims)\n"
                                    "last ingest: {3} -> {4}\n"
                                    "last ingest status: {5}\n"
                                    "the index is up to date.",
                                    status->chunks, status->embedding_model, status->embedding_dim,
                                    run.started_at, *run.finished_at, run.status));
  // The object is compared as a whole, so an added or missing key fails as well. Note that
  // `index_version` is a string, while the counts are numbers.
  const Json expected = {{"chunks", status->chunks},
                         {"documents", 3},
                         {"embedding_dim", status->embedding_dim},
                         {"embedding_model", status->embedding_model},
                         {"errors", 0},
                         {"index_version", "4"},
                         {"indexed", status->chunks},
                         {"last_ingest",
                          {{"error_count", 0},
                           {"errors", Json::array()},
                           {"finished_at", *run.finished_at},
                           {"started_at", run.started_at},
                           {"status", run.status}}},
                         {"llm_model", nullptr},
                         {"pending", 0}};
  EXPECT_EQ(reply.structured, expected);
}

TEST(IndexStatusTool, LanguageModelIsNamedOnlyInTheObject) {
  ToolsFixture kb;
  kb.config().llm_base_url = "http://127.0.0.1:9/v1";  // never called by a status
  kb.config().llm_model = "tiny-chat";
  // Rebuilt after the config changes, so that the tools are made from the new model settings.
  kb.rebuild_tools({});
  const ToolOutput reply = reply_of(kb.tools().index_status());
  EXPECT_EQ(reply.structured->at("llm_model"), "tiny-chat");
  EXPECT_EQ(reply.text.find("tiny-chat"), std::string::npos) << reply.text;
}

// Pending chunks take precedence in the closing sentence. One failed chunk alone gives the failure
// sentence; once a pending chunk joins it, the sentence asks for an ingest, although the failure
// is still counted.
TEST(IndexStatusTool, ClosingSentenceFollowsPendingThenFailedChunks) {
  ToolsFixture kb({}, Ingested::Yes);
  run_sql(kb,
          "UPDATE chunks SET index_status = 'error' WHERE rowid = (SELECT MIN(rowid) FROM "
          "chunks)");
  auto failed = reply_of(kb.tools().index_status());
  EXPECT_TRUE(
      failed.text.ends_with("\nsome chunks failed to index; the next ingest_now tries them again."))
      << failed.text;
  // The database value 'error' appears as "failed" in the text and as "errors" in the object.
  EXPECT_EQ(failed.structured->at("errors"), 1);

  // MAX picks a different row from the MIN above, so the first chunk stays failed. This needs at
  // least two chunks; with one, the update would overwrite the failure and the counts below would
  // not hold.
  run_sql(kb,
          "UPDATE chunks SET index_status = 'pending' WHERE rowid = (SELECT MAX(rowid) FROM "
          "chunks)");
  auto both = reply_of(kb.tools().index_status());
  EXPECT_NE(both.text.find(", pending 1, failed 1)\n"), std::string::npos) << both.text;
  EXPECT_TRUE(
      both.text.ends_with("\nthere are unindexed chunks; call ingest_now to update the index."))
      << both.text;
}

// A run is "running" only while a writer holds the data folder's lock; one that no process
// holds any more was cut short and is shown, and recorded, as interrupted.
TEST(IndexStatusTool, UnfinishedRunIsRunningOnlyWhileAWriterHoldsIt) {
  ToolsFixture kb({}, Ingested::Yes);
  // The start time in 2999 makes this run later than the one the fixture's ingest recorded, so it
  // is the one reported as last. No finish time is set, which is why `finished_at` is null below.
  run_sql(kb,
          "INSERT INTO ingest_runs (run_id, trigger_type, started_at, status) VALUES ('later', "
          "'manual', '2999-01-05T10:20:30.123Z', 'running')");
  {
    // The lock plays the part of a writer at work. `writer` has to stay alive until the closing
    // brace, because the status call inside the block must find the lock held.
    auto writer =
        files::FolderLock::try_acquire(engine::data_folder_lock_file(kb.config().text_index_path));
    ASSERT_TRUE(writer.has_value()) << writer.error().reason;
    const ToolOutput reply = reply_of(kb.tools().index_status());
    EXPECT_NE(reply.text.find("\nlast ingest: 2999-01-05T10:20:30.123Z -> running\n"
                              "last ingest status: running\n"
                              "an ingest is running; call index_status again later to see its "
                              "outcome."),
              std::string::npos)
        << reply.text;
    const Json expected_run = {{"error_count", 0},
                               {"errors", Json::array()},
                               {"finished_at", nullptr},
                               {"started_at", "2999-01-05T10:20:30.123Z"},
                               {"status", "running"}};
    EXPECT_EQ(reply.structured->at("last_ingest"), expected_run);
  }
  // No SQL has run since the last call. The same row changes from running to interrupted only
  // because the lock has been let go.
  const ToolOutput after = reply_of(kb.tools().index_status());
  EXPECT_NE(after.text.find("last ingest status: interrupted\n"), std::string::npos) << after.text;
  EXPECT_EQ(after.structured->at("last_ingest").at("status"), "interrupted");
}

TEST(IndexStatusTool, FailuresAreTheBackendOrEngineText) {
  McpSettings read_only;
  read_only.read_only = true;
  // A read-only backend may not create the database, unlike the writable one in the first test, so
  // an empty fixture is enough to make opening fail.
  ToolsFixture empty(read_only);
  auto unopened = empty.tools().index_status();
  ASSERT_FALSE(unopened.has_value());
  EXPECT_TRUE(unopened.error().to_string().starts_with(
      "could not open the engine in read-only mode (the knowledge base must first be built by "
      "the desktop app or the CLI): Config error: knowledge base database does not "
      "exist: "))
      << unopened.error().to_string();

  ToolsFixture kb({}, Ingested::Yes);
  // Opens the engine first, so that the release below acts on an open engine and the error comes
  // from the engine, not from a failed opening.
  ASSERT_TRUE(kb.tools().engine().has_value());
  kb.tools().release_writer();
  auto released = kb.tools().index_status();
  ASSERT_FALSE(released.has_value());
  EXPECT_EQ(released.error().to_string(),
            "Invalid data: the engine is rebuilding its index; please try again in a moment");
}

}  // namespace
}  // namespace quillmere::mcp
