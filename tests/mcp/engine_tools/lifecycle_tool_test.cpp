// The archive, forget and restore tools: their gate, their reply and their refusals.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <stdexcept>

#include "storage/sqlite/documents.hpp"
#include "support/tools_fixture.hpp"

namespace quillmere::mcp {
namespace {

using testing::Ingested;
using testing::reply_of;
using testing::ToolsFixture;

constexpr std::string_view kMaintenanceOff =
    "maintenance tools are disabled: set {\"allow_maintenance\": true} in mcp.json and restart "
    "this server";

McpSettings maintenance_settings() {
  McpSettings settings;
  settings.allow_maintenance = true;
  return settings;
}

// Reads the row through the engine's own pool, past the tool's reply. A failed query and a path
// with no document both end in the exception, because a GoogleTest ASSERT cannot be used in a
// function that returns a value.
storage::sqlite::DocumentRow stored_document(ToolsFixture& kb, std::string_view path) {
  auto pool = (*kb.tools().engine())->pool();
  auto row = storage::sqlite::get_document_by_path(*pool, path);
  if (!row || !*row) throw std::runtime_error("no stored document " + std::string(path));
  return **row;
}

TEST(LifecycleTool, RefusedWithoutMaintenanceBeforeOpeningTheEngine) {
  McpSettings off;
  // Read-only mode wins over allow_maintenance: with both set, the tools refuse with the same text
  // as when maintenance was never allowed.
  McpSettings read_only = maintenance_settings();
  read_only.read_only = true;
  for (const McpSettings& settings : {off, read_only}) {
    ToolsFixture kb(settings);
    for (auto action :
         {LifecycleAction::Archive, LifecycleAction::Restore, LifecycleAction::Forget}) {
      auto outcome = kb.tools().set_lifecycle(action, std::string(ToolsFixture::kGardenNote));
      ASSERT_FALSE(outcome.has_value());
      EXPECT_EQ(outcome.error().to_string(), kMaintenanceOff);
    }
    // A writable open would have created the database.
    EXPECT_FALSE(std::filesystem::exists(kb.config().sqlite_path));
  }
}

TEST(LifecycleTool, EachActionReportsTheStoredDocumentAndItsState) {
  ToolsFixture kb(maintenance_settings(), Ingested::Yes);
  const std::string path(ToolsFixture::kAlphaNote);
  // Read once, before the first action, because the title and doc_id must stay the same through
  // all of them. The lifecycle is read again after each.
  const auto row = stored_document(kb, path);
  struct Case {
    LifecycleAction action;
    std::string_view text;
    std::string_view lifecycle;
  };
  // The cases run in order on one document, so each starts from the state the last one left. The
  // repeated Forget shows that deleting a deleted note succeeds again, Archive then starts from
  // deleted, and Restore from archived.
  const Case cases[] = {
      {LifecycleAction::Forget, "marked deleted (soft delete; recoverable)", "deleted"},
      {LifecycleAction::Forget, "marked deleted (soft delete; recoverable)", "deleted"},
      {LifecycleAction::Archive, "archived", "archived"},
      {LifecycleAction::Restore, "restored", "active"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ToolOutput reply = reply_of(kb.tools().set_lifecycle(c.action, path));
    ASSERT_TRUE(reply.structured.has_value());
    // The number of chunks depends on how the note was split, so it is taken from the reply and
    // then used to check that the text and the structured result agree.
    const uint64_t chunks = reply.structured->at("chunks").get<uint64_t>();
    EXPECT_GT(chunks, 0u) << "the document's chunks stay active";
    EXPECT_EQ(reply.text, fmt::format("{}: {} ({}); chunks affected: {}; current state: {}", c.text,
                                      row.source_title, path, chunks, c.lifecycle));
    const Json expected = {{"chunks", chunks},
                           {"doc_id", row.doc_id},
                           {"lifecycle", c.lifecycle},
                           {"path", path},
                           {"title", row.source_title}};
    // Comparing the whole object also fails on a field that was added or renamed.
    EXPECT_EQ(reply.structured, expected);
    EXPECT_EQ(domain::to_string(stored_document(kb, path).lifecycle), c.lifecycle);
  }
}

TEST(LifecycleTool, PathIsMatchedExactlyAsReceived) {
  ToolsFixture kb(maintenance_settings(), Ingested::Yes);
  // No spelling is adjusted: a leading "./", another letter case and a backslash all miss the
  // document, just as a missing note does. The message repeats the path as it was received.
  for (std::string path : {"./garden.md", "Garden.md", "projects\\alpha.md", "missing.md"}) {
    auto outcome = kb.tools().set_lifecycle(LifecycleAction::Archive, path);
    ASSERT_FALSE(outcome.has_value()) << path;
    EXPECT_EQ(outcome.error().to_string(),
              "Invalid data: note not found in the knowledge base: " + path +
                  " (the path must be relative to the vault root, e.g. notes/xxx.md)");
  }
}

TEST(LifecycleTool, EngineThatCannotOpenGivesTheBackendText) {
  ToolsFixture kb;
  kb.config().model_cache_dir = kb.data() / "no-models-here";
  kb.rebuild_tools(maintenance_settings());
  // Maintenance is allowed here, so the call passes the gate and fails only when it needs the
  // engine.
  auto outcome = kb.tools().set_lifecycle(LifecycleAction::Forget, "garden.md");
  ASSERT_FALSE(outcome.has_value());
  EXPECT_TRUE(outcome.error().to_string().starts_with("could not open the engine: "))
      << outcome.error().to_string();
}

}  // namespace
}  // namespace quillmere::mcp
