// The whole engine on a fixture vault with the generated model and a fake language-model
// service: ingest, status, search, questions in a session, lifecycle changes, reindex with a
// forced failure, health checks.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "async/channel.hpp"
#include "engine/engine.hpp"
#include "storage/sqlite/chat.hpp"
#include "storage/sqlite/query.hpp"
#include "support/engine_folder.hpp"
#include "support/fake_llm_server.hpp"

namespace quillmere::engine {
namespace {

namespace fs = std::filesystem;

// The result points into the report and is null when the label is absent, so the report must
// outlive it.
const doctor::DoctorCheck* find_line(const doctor::DoctorReport& report, std::string_view label) {
  for (const auto& check : report.checks) {
    if (check.label == label) return &check;
  }
  return nullptr;
}

// Runs a first ingest before each test, so the tests start from a filled index and change the
// vault or the stores from there.
class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    folder.write_sample_vault();
    // This note has front matter but no body, which gives a document without chunks for the health
    // check to report.
    folder.note("empty.md", "---\ntags: [nothing]\n---\n");
    folder.config().llm_base_url = server.base_url();
    folder.config().llm_model = "main-model";
    engine = folder.connect();
    ASSERT_TRUE(engine);
    auto ingested = engine->ingest({});
    ASSERT_TRUE(ingested.has_value()) << ingested.error().to_string();
    pool = *engine->pool();
  }

  // A failed status marks the test as failed but still returns a default value, so the checks that
  // follow run without reading a missing result.
  EngineStatus status() {
    auto s = engine->status();
    EXPECT_TRUE(s.has_value()) << s.error().to_string();
    return s.value_or(EngineStatus{});
  }

  testing::FakeLlmServer server;
  testing::EngineFolder folder;
  EnginePtr engine;
  std::optional<storage::sqlite::DbPool> pool;
};

TEST_F(EndToEnd, IngestStatusLifecycleAndReindex) {
  const EngineStatus first = status();
  EXPECT_EQ(first.documents, 5);
  EXPECT_GT(first.indexed, 0);
  // After a clean ingest no chunk is left pending or in error. The reindex checks at the end
  // compare with these first numbers.
  EXPECT_EQ(first.indexed, first.chunks);
  EXPECT_TRUE(first.llm_configured);
  EXPECT_EQ(first.llm_model, "main-model");
  EXPECT_EQ(first.last_ingest->status, "success");
  EXPECT_TRUE(first.last_ingest->finished_at.has_value());

  // Search and a stored question, plain and streamed.
  auto found = engine->search({.query = "Tomatoes need six hours of sun"});
  ASSERT_TRUE(found.has_value()) << found.error().to_string();
  EXPECT_FALSE(found->candidates.empty());
  const std::string session = *storage::sqlite::create_session(*pool, "e2e", "all");
  // The replies are queued in the order of the two questions below: the plain one first, then the
  // stream.
  server.enqueue(testing::FakeLlmReply::openai_text("Six hours [S1]."));
  server.enqueue(testing::FakeLlmReply::openai_stream({"Six ", "hours [S1]."}));
  AskRequest question{"How many hours of sun do tomatoes need?"};
  question.session_id = session;
  ASSERT_TRUE(engine->ask(question).has_value());
  auto sink = std::make_shared<async::Channel<std::string>>();
  // Relaxed lets the question reach the model, so the queued stream is used.
  question.options.relaxed = true;
  ASSERT_TRUE(engine->ask_streaming(question, sink).has_value());
  // Two exchanges of two rows each, a question and an answer.
  EXPECT_EQ(storage::sqlite::session_messages(*pool, session, 10)->size(), 4u);

  // Lifecycle changes survive an ingest and undo cleanly.
  auto archived = engine->set_lifecycle("garden.md", LifecycleAction::Archive);
  ASSERT_TRUE(archived.has_value());
  auto forgotten = engine->set_lifecycle("projects/alpha.md", LifecycleAction::Forget);
  ASSERT_TRUE(forgotten.has_value());
  // Both files are still on disk here, so this ingest meets them again and must leave their
  // exclusion in place.
  ASSERT_TRUE(engine->ingest({}).has_value());
  auto reason = storage::sqlite::fetch_count(
      *pool, "SELECT COUNT(*) FROM documents WHERE excluded_reason IS NOT NULL");
  EXPECT_EQ(*reason, 2) << "an ingest never clears the user's wish";
  // Both notes are restored before the rebuild, because its totals are compared with those taken
  // when all notes were active.
  EXPECT_TRUE(engine->set_lifecycle("garden.md", LifecycleAction::Restore).has_value());
  EXPECT_TRUE(engine->set_lifecycle("projects/alpha.md", LifecycleAction::Restore).has_value());

  // A rebuild that fails half-way leaves a working engine; the next one succeeds.
  ASSERT_TRUE(storage::sqlite::execute(*pool,
                                       "CREATE TRIGGER forced BEFORE UPDATE OF index_status ON "
                                       "chunks WHEN NEW.index_status = 'indexed' BEGIN SELECT "
                                       "RAISE(ABORT, 'forced failure'); END")
                  .has_value());
  // The trigger aborts the update that would mark a chunk as indexed, so the rebuild gets as far
  // as that step and then has to report the error.
  EXPECT_FALSE(engine->reindex({}).has_value());
  // The chunks remain as pending, which lets a later rebuild pick them up.
  EXPECT_GT(status().pending, 0);
  // With the trigger still in place the next rebuild would fail in the same way.
  ASSERT_TRUE(storage::sqlite::execute(*pool, "DROP TRIGGER forced").has_value());
  auto rebuilt = engine->reindex({});
  ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error().to_string();
  // The rebuild must index as many chunks as the first ingest found, so the failed attempt neither
  // lost nor doubled any.
  EXPECT_EQ(rebuilt->indexed, static_cast<std::size_t>(first.chunks));
  const EngineStatus last = status();
  EXPECT_EQ(last.pending, 0);
  EXPECT_EQ(last.indexed, first.indexed);

  auto report = engine->doctor();
  ASSERT_TRUE(report.has_value());
  // The note without chunks is only a notice, so it does not count as a failure. The full report
  // is printed if the check does not hold.
  EXPECT_EQ(report->failures, 0u) << doctor::to_json(*report).dump();
}

// The status counts the notes the vault holds: a renamed note once, a deleted one not at all.
TEST_F(EndToEnd, StatusCountsTheNotesOnDiskAfterARenameAndADelete) {
  const EngineStatus before = status();
  std::filesystem::rename(folder.vault() / "garden.md", folder.vault() / "garden-renamed.md");
  std::filesystem::remove(folder.vault() / "projects/alpha.md");
  ASSERT_TRUE(engine->ingest({}).has_value());
  const EngineStatus after = status();
  // The rename swaps one path for another and changes nothing in the count; only the deletion
  // lowers it, here from 5 to 4.
  EXPECT_EQ(after.documents, before.documents - 1);
}

TEST_F(EndToEnd, DoctorFindsWhatChangedBehindTheIndexsBack) {
  // No ingest follows these two changes, so the stored spans still describe the old text of
  // garden.md and a file that is gone.
  folder.note("garden.md", "# Tomatoes\n\nRewritten entirely after the ingest.\n");
  fs::remove(folder.vault() / "reading" / "books.txt");
  auto report = engine->doctor();
  ASSERT_TRUE(report.has_value()) << report.error().to_string();

  const auto* coverage = find_line(*report, "document/chunk coverage");
  ASSERT_NE(coverage, nullptr);
  EXPECT_EQ(coverage->status, doctor::CheckStatus::Info);
  EXPECT_EQ(coverage->detail, "1 document(s) produced no chunks: empty.md");
  const auto* spans = find_line(*report, "chunk spans match source");
  ASSERT_NE(spans, nullptr);
  EXPECT_EQ(spans->status, doctor::CheckStatus::Fail);
  // The removed file is counted apart from the mismatches, while the hint names the edited note as
  // an example.
  EXPECT_NE(spans->detail.find("1 source file(s) missing"), std::string::npos) << spans->detail;
  EXPECT_NE(spans->hint->find("garden.md"), std::string::npos);
  const auto& llm = report->checks.back();
  EXPECT_EQ(llm.label, "LLM");
  EXPECT_EQ(llm.detail, fmt::format("{} / main-model (openai)", server.base_url()));
  // The span check is the one failure; the empty note adds to the notices instead.
  EXPECT_EQ(report->failures, 1u);
  EXPECT_EQ(report->infos, 2u);
}

}  // namespace
}  // namespace quillmere::engine
