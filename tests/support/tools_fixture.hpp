// The agent tools over a knowledge base in a temporary folder: a small vault, a data
// folder, the generated embedding model, and an `EngineTools` with the settings the test
// chooses. The tools open their engine lazily, as the server does.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "engine/engine.hpp"
#include "mcp/engine_tools/engine_tools.hpp"
#include "mcp/mcp_settings.hpp"
#include "support/engine_folder.hpp"
#include "support/held_ingest.hpp"

namespace quillmere::testing {

enum class Ingested { No, Yes };

class ToolsFixture : public EngineFolder {
 public:
  // Writes the sample notes; with Ingested::Yes a separate writable engine indexes them
  // and is closed again before the tools are built, so the tools open their own engine.
  explicit ToolsFixture(mcp::McpSettings settings = {}, Ingested ingested = Ingested::No);

  std::filesystem::path audit_log() const { return root() / "logs" / "audit.jsonl"; }
  std::filesystem::path usage_ledger() const { return root() / "logs" / "usage.json"; }
  // config(), the engine configuration the tools are built with, takes effect with the next
  // `rebuild_tools`.

  mcp::EngineTools& tools() { return *tools_; }
  const mcp::McpSettings& settings() const { return settings_; }

  // Indexes the vault with a writable engine of its own and closes it again; fails the
  // test when the ingest fails.
  void ingest_separately() const;
  // Replaces the tools with new ones built with `settings` and the current configuration.
  void rebuild_tools(mcp::McpSettings settings);

  // The sample notes' vault-relative paths.
  static constexpr std::string_view kGardenNote = "garden.md";
  static constexpr std::string_view kAlphaNote = "projects/alpha.md";
  static constexpr std::string_view kBooksNote = "reading/books.txt";

 private:
  mcp::McpSettings settings_;
  std::unique_ptr<mcp::EngineTools> tools_;
};

// The reply of a successful tool call; a failure is recorded with its text and ends the test.
mcp::ToolOutput reply_of(mcp::ToolOutcome outcome);

}  // namespace quillmere::testing
