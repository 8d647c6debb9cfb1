// The ingest tool and the automatic ingest after a write, on a real engine.
#include <gtest/gtest.h>

#include "engine/messages.hpp"
#include "engine/writer_lock.hpp"
#include "support/tools_fixture.hpp"

namespace quillmere::mcp {
namespace {

using testing::Ingested;
using testing::reply_of;
using testing::ToolsFixture;

// Compared as a whole, so a change to the tool's wording has to be made here as well.
constexpr std::string_view kReadOnlyRefusal =
    "this server is in read-only mode and cannot ingest. Click Update library in the desktop "
    "app, or turn off read-only mode and restart this server";
// Only the start of the message: further text follows the last colon, so the tests compare it with
// starts_with.
constexpr std::string_view kLockHeldFailure =
    "ingest failed: Index error: ingest needs a writable BM25 index but the directory lock is "
    "held (is the desktop app running? quit it and retry): ";
constexpr std::string_view kTip = "tip: use search_kb to confirm the new content is searchable.";

McpSettings writable_settings(bool ingest_after_write = true) {
  McpSettings settings;
  settings.allow_write = true;
  settings.ingest_after_write = ingest_after_write;
  return settings;
}

McpSettings read_only_settings() {
  McpSettings settings;
  settings.read_only = true;
  return settings;
}

// A made-up result of a write. ingest_after_write only reports it, so no such file has to exist
// unless a test wants the ingest to find one. The hash has 64 digits, of which the reply shows the
// first 12, as kOutcomeLine spells out.
const WriteOutcome kOutcome{
    .path = "_inbox_mcp/2026-01-02-note.md",
    .sha256 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
    .bytes = 120};
constexpr std::string_view kOutcomeLine =
    "remembered _inbox_mcp/2026-01-02-note.md (120 bytes, sha256 0123456789ab)";

TEST(IngestTool, ReadOnlyServerRefusesBeforeTouchingTheEngine) {
  // Without a database the engine could not open, with one it could: the refusal is the same.
  for (Ingested ingested : {Ingested::No, Ingested::Yes}) {
    ToolsFixture kb(read_only_settings(), ingested);
    // The fixture is built anew for each state, so the second round cannot profit from anything
    // the first one opened.
    auto outcome = kb.tools().ingest_now();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().to_string(), kReadOnlyRefusal);
  }
}

// The first run takes in the fixture's three notes. The second finds them unchanged, so all three
// move from created to skipped and no chunk is written or embedded again.
TEST(IngestTool, ReportsTheScanAndTheIndexRunWithoutStructuredResult) {
  ToolsFixture kb(writable_settings());
  const ToolOutput first = reply_of(kb.tools().ingest_now());
  EXPECT_FALSE(first.structured.has_value());
  EXPECT_TRUE(first.text.starts_with("ingest complete (")) << first.text;
  EXPECT_NE(first.text.find(" ms): scanned 3, created 3, replaced 0, skipped 0, archived 0\n"
                            "index: chunks written "),
            std::string::npos)
      << first.text;
  EXPECT_TRUE(first.text.ends_with(std::string("\n") + std::string(kTip))) << first.text;

  const ToolOutput again = reply_of(kb.tools().ingest_now());
  EXPECT_NE(again.text.find("scanned 3, created 0, replaced 0, skipped 3, archived 0\n"
                            "index: chunks written 0, embedded 0, "),
            std::string::npos)
      << again.text;
}

TEST(IngestTool, FailsWhileAnotherHolderKeepsTheIndexWriter) {
  ToolsFixture kb(writable_settings(), Ingested::Yes);
  // The result stays in scope to the end of the test, since the lock has to be held while
  // ingest_now runs.
  auto held =
      engine::acquire_writer_lock(engine::data_folder_lock_file(kb.config().text_index_path));
  ASSERT_TRUE(held.has_value());
  auto outcome = kb.tools().ingest_now();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_TRUE(outcome.error().to_string().starts_with(kLockHeldFailure))
      << outcome.error().to_string();
  // The engine is open for writing all the same, and reads are served.
  auto engine = kb.tools().engine();
  ASSERT_TRUE(engine.has_value()) << engine.error().to_string();
  EXPECT_FALSE((*engine)->read_only());
  EXPECT_TRUE(kb.tools().index_status().has_value());
}

TEST(IngestTool, SecondIngestOfTheSameEngineFailsAtOnce) {
  ToolsFixture kb(writable_settings());
  auto engine = kb.tools().engine();
  ASSERT_TRUE(engine.has_value()) << engine.error().to_string();
  // The second ingest has to fail without waiting: release comes after it on this same thread, so
  // a call that waited for the first would never return. The release also stands before the
  // assertions, because a failing ASSERT leaves the test at once.
  testing::HeldIngest held(*engine);
  auto outcome = kb.tools().ingest_now();
  held.release();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().to_string(),
            "ingest failed: Invalid data: " + std::string(engine::kIngestRunningMessage));
}

TEST(IngestAfterWrite, OffInSettingsGivesExactlyTwoLines) {
  ToolsFixture kb(writable_settings(/*ingest_after_write=*/false));
  EXPECT_EQ(kb.tools().ingest_after_write("remembered", kOutcome),
            std::string(kOutcomeLine) +
                "\n(automatic ingest is off in settings; call ingest_now when needed)");
  // Nothing was ingested, so nothing was opened either: no database exists.
  EXPECT_FALSE(std::filesystem::exists(kb.config().sqlite_path));
}

// A hash shorter than the 12 digits normally shown must be printed as it is, without padding or an
// error. Zero bytes are reported like any other size.
TEST(IngestAfterWrite, ShortHashIsShownWhole) {
  ToolsFixture kb(writable_settings(/*ingest_after_write=*/false));
  const WriteOutcome outcome{.path = "a.md", .sha256 = "abc", .bytes = 0};
  EXPECT_TRUE(kb.tools()
                  .ingest_after_write("appended", outcome)
                  .starts_with("appended a.md (0 bytes, sha256 abc)\n"));
}

TEST(IngestAfterWrite, AppendsTheReportOfTheIngestThatFollows) {
  ToolsFixture kb(writable_settings(), Ingested::Yes);
  // The note is written by hand because ingest_after_write does not create it. The scan then finds
  // 4 notes: this one is created, and the 3 already ingested are skipped.
  kb.note("_inbox_mcp/2026-01-02-note.md", "# New\n\nA freshly remembered fact about owls.\n");
  const std::string text = kb.tools().ingest_after_write("remembered", kOutcome);
  EXPECT_TRUE(text.starts_with(std::string(kOutcomeLine) + "\ningest complete (")) << text;
  EXPECT_NE(text.find("scanned 4, created 1, replaced 0, skipped 3, archived 0\n"),
            std::string::npos)
      << text;
  EXPECT_TRUE(text.ends_with(kTip)) << text;
}

// The line about the write still comes first, so the caller can tell that the text was saved
// although the ingest failed. The cause is quoted in brackets, followed by the advice to retry.
TEST(IngestAfterWrite, FailedIngestBecomesANoteAndTheWriteStands) {
  ToolsFixture kb(writable_settings(), Ingested::Yes);
  auto held =
      engine::acquire_writer_lock(engine::data_folder_lock_file(kb.config().text_index_path));
  ASSERT_TRUE(held.has_value());
  const std::string text = kb.tools().ingest_after_write("appended", kOutcome);
  const std::string lead =
      "appended _inbox_mcp/2026-01-02-note.md (120 bytes, sha256 "
      "0123456789ab)\nnote: automatic ingest failed (" +
      std::string(kLockHeldFailure);
  EXPECT_TRUE(text.starts_with(lead)) << text;
  EXPECT_TRUE(text.ends_with("); call ingest_now later to retry.")) << text;
}

TEST(IngestAfterWrite, EngineThatCannotOpenIsQuotedInTheNote) {
  ToolsFixture kb;
  // The folder is changed before the tools are rebuilt, so the new tools start with a
  // configuration whose engine cannot open. The write is reported all the same.
  kb.config().model_cache_dir = kb.data() / "no-models-here";
  kb.rebuild_tools(writable_settings());
  const std::string text = kb.tools().ingest_after_write("appended", kOutcome);
  EXPECT_TRUE(
      text.starts_with("appended _inbox_mcp/2026-01-02-note.md (120 bytes, sha256 "
                       "0123456789ab)\nnote: automatic ingest failed (could not open "
                       "the engine: "))
      << text;
  EXPECT_TRUE(text.ends_with("); call ingest_now later to retry.")) << text;
}

}  // namespace
}  // namespace quillmere::mcp
