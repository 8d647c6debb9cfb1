// The reindex tool: its gate, its report and the engine's refusals it passes on.
#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>

#include "engine/messages.hpp"
#include "engine/writer_lock.hpp"
#include "support/tools_fixture.hpp"

namespace quillmere::mcp {
namespace {

using testing::Ingested;
using testing::reply_of;
using testing::ToolsFixture;

// Starts from the defaults, so the maintenance switch is the one thing that differs. The tests
// that expect to get past the gate use it as it is; the gate test below turns read_only on in a
// copy.
McpSettings maintenance_settings() {
  McpSettings settings;
  settings.allow_maintenance = true;
  return settings;
}

// The figures read back from the text report, declared in the order in which the report prints
// them; parse_report fills them by position.
struct ParsedReport {
  uint64_t ms, reset, indexed, embedded, vector_rows, bm25_docs;
  std::string vector_index;
};

// The regex has to match the whole reply, closing note included, so a changed word or a trailing
// line feed throws, which gtest reports as a failure of the calling test. The last group stops at
// a line feed, which keeps the note out of vector_index.
ParsedReport parse_report(const std::string& text) {
  static const std::regex shape(
      "reindex complete \\((\\d+) ms\\): reset (\\d+) chunks, index: chunks written (\\d+), "
      "embedded (\\d+), vector rows (\\d+), BM25 docs (\\d+), vector index ([^\\n]+)\\n"
      "note: retrieval was briefly unavailable during the rebuild; verify again with "
      "search_kb\\.");
  std::smatch m;
  if (!std::regex_match(text, m, shape)) throw std::runtime_error("unexpected report: " + text);
  // Groups 1 to 7 land in the members by declaration order. Six of them share one type, so
  // reordering the struct would swap numbers without a compile error.
  return {std::stoull(m[1]),
          std::stoull(m[2]),
          std::stoull(m[3]),
          std::stoull(m[4]),
          std::stoull(m[5]),
          std::stoull(m[6]),
          m[7]};
}

TEST(ReindexTool, RefusedWithoutMaintenanceBeforeOpeningTheEngine) {
  // Maintenance is allowed here too, so this case shows that read_only overrides the switch and
  // gives the same message as the defaults.
  McpSettings read_only = maintenance_settings();
  read_only.read_only = true;
  for (const McpSettings& settings : {McpSettings{}, read_only}) {
    ToolsFixture kb(settings);
    auto outcome = kb.tools().reindex();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().to_string(),
              "maintenance tools are disabled: set {\"allow_maintenance\": true} in mcp.json and "
              "restart this server");
    // The error text alone would not show when the refusal happened; the absent database file
    // shows that it came before the engine created anything.
    EXPECT_FALSE(std::filesystem::exists(kb.config().sqlite_path));
  }
}

TEST(ReindexTool, RebuildReportsTheSameCountsInTextAndObject) {
  ToolsFixture kb(maintenance_settings(), Ingested::Yes);
  // Read before the rebuild, because reindex resets the chunks that these counts describe.
  const auto before = (*kb.tools().engine())->status();
  ASSERT_TRUE(before.has_value());
  // With no chunks the equalities below would hold as 0 == 0 and prove nothing.
  ASSERT_GT(before->chunks, 0);

  const ToolOutput reply = reply_of(kb.tools().reindex());
  const ParsedReport report = parse_report(reply.text);
  EXPECT_EQ(report.reset, static_cast<uint64_t>(before->chunks));
  EXPECT_EQ(report.indexed, static_cast<uint64_t>(before->chunks));
  EXPECT_EQ(report.vector_rows, report.indexed);
  EXPECT_EQ(report.bm25_docs, report.indexed);
  ASSERT_TRUE(reply.structured.has_value());
  const Json& object = *reply.structured;
  // Five counts and the elapsed time. The vector index description appears in the text alone, so a
  // seventh key fails here.
  EXPECT_EQ(object.size(), 6u) << object.dump();
  EXPECT_EQ(object.at("reset_chunks"), report.reset);
  EXPECT_EQ(object.at("indexed"), report.indexed);
  EXPECT_EQ(object.at("embedded"), report.embedded);
  EXPECT_EQ(object.at("vector_rows"), report.vector_rows);
  EXPECT_EQ(object.at("bm25_docs"), report.bm25_docs);
  // The two times need not be equal; the object may show a later reading than the text, but not an
  // earlier one.
  EXPECT_GE(object.at("elapsed_ms").get<uint64_t>(), report.ms);

  // The rebuilt stores serve the next calls, and the index writer is free again.
  auto status = reply_of(kb.tools().index_status());
  EXPECT_EQ(status.structured->at("pending"), 0);
  EXPECT_TRUE(kb.tools().ingest_now().has_value());
}

TEST(ReindexTool, EmptyKnowledgeBaseRebuildsNothing) {
  ToolsFixture kb(maintenance_settings());
  // Parsing already checks that an empty base gets the full report with its note, not a shortened
  // one.
  const ParsedReport report = parse_report(reply_of(kb.tools().reindex()).text);
  EXPECT_EQ(report.reset, 0u);
  EXPECT_EQ(report.indexed, 0u);
  EXPECT_EQ(report.vector_rows, 0u);
  EXPECT_EQ(report.bm25_docs, 0u);
  EXPECT_EQ(report.vector_index, "skipped (no vectors)");
}

TEST(ReindexTool, RefusedWhileAnIngestOfTheSameEngineRuns) {
  ToolsFixture kb(maintenance_settings());
  // The ingest must be held on the very engine that reindex will use, so it is taken from the same
  // tools.
  auto engine = kb.tools().engine();
  ASSERT_TRUE(engine.has_value()) << engine.error().to_string();
  testing::HeldIngest held(*engine);
  auto outcome = kb.tools().reindex();
  // Released before the assertions, since a failing ASSERT leaves the test at once. The outcome is
  // already stored by then, so the release cannot change it.
  held.release();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().to_string(),
            "reindex failed: Invalid data: " + std::string(engine::kReindexDuringIngestMessage));
}

TEST(ReindexTool, RefusedWhileAnotherHolderKeepsTheIndexWriter) {
  ToolsFixture kb(maintenance_settings(), Ingested::Yes);
  // Stands in for another process by taking the lock file that belongs to this text index. The
  // result stays in scope until the test ends, so the lock is still held when reindex runs.
  auto held =
      engine::acquire_writer_lock(engine::data_folder_lock_file(kb.config().text_index_path));
  ASSERT_TRUE(held.has_value());
  auto outcome = kb.tools().reindex();
  ASSERT_FALSE(outcome.has_value());
  // Compares just the beginning; the detail after the last colon is left open.
  EXPECT_TRUE(outcome.error().to_string().starts_with(
      "reindex failed: Index error: reindex needs a writable BM25 index but the directory lock "
      "is held (is the desktop app running? quit it and retry): "))
      << outcome.error().to_string();
}

}  // namespace
}  // namespace quillmere::mcp
