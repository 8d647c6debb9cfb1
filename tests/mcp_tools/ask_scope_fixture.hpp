// A small vault with its data folder and the generated embedding model, and agent tool
// backends over it, for the ask and scope tool tests.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "mcp/engine_tools/engine_tools.hpp"
#include "mcp/settings.hpp"
#include "support/temp_dir.hpp"

namespace quillmere::testing {

// The arguments of a question with everything else left as the protocol core's defaults.
mcp::AskKbArgs ask_args(std::string question, std::optional<std::string> lang = std::nullopt);

class ToolsVault {
 public:
  ToolsVault();

  std::filesystem::path vault() const { return dir_ / "vault"; }
  std::filesystem::path usage_path() const { return dir_ / "home" / "mcp-usage.jsonl"; }
  config::Config& config() { return config_; }

  // A few notes in English and Chinese.
  void write_notes() const;

  // A backend over the vault, keeping its usage ledger at usage_path() unless `ledger` is off.
  std::shared_ptr<mcp::EngineTools> tools(mcp::McpSettings settings = {}, bool ledger = true) const;

  // Opens the backend's engine and ingests the vault through it; fails the test otherwise.
  static void ingest(mcp::EngineTools& tools);

  // The usage ledger's lines as JSON; none when the file does not exist.
  std::vector<nlohmann::json> usage_lines() const;

 private:
  TempDir dir_;
  config::Config config_;
};

}  // namespace quillmere::testing
