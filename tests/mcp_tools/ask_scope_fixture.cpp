/*
 * Points a config at folders inside a temporary directory and builds tool backends from it. A test
 * writes the notes, makes a backend with tools(), runs ingest() through that backend's own engine,
 * and reads the ledger back with usage_lines(). The backend and the reader share usage_path(), so
 * a backend made with the ledger off is given no path at all.
 */
#include "ask_scope_fixture.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace quillmere::testing {

mcp::AskKbArgs ask_args(std::string question, std::optional<std::string> lang) {
  mcp::AskKbArgs args;
  args.question = std::move(question);
  args.lang = std::move(lang);
  return args;
}

ToolsVault::ToolsVault() {
  std::filesystem::create_directories(vault());
  config_.vault_path = vault();
  config_.sqlite_path = dir_ / "data" / "rag.sqlite";
  config_.vector_table_path = dir_ / "data" / "vectors";
  config_.text_index_path = dir_ / "data" / "text_index";
  config_.model_cache_dir = QUILLMERE_TEST_MODELS_DIR;
}

void ToolsVault::write_notes() const {
  write_file(vault() / "garden.md",
             "# Tomatoes\n\nTomatoes need six hours of sun and deep watering twice a week. "
             "Stake them early.\n");
  write_file(vault() / "projects/alpha.md",
             "# Alpha project\n\nThe alpha project ships the offline search feature in March. "
             "Owner: Lin.\n");
  write_file(vault() / "projects/会议.md",
             "# 周会\n\n本周讨论了向量检索的召回率，决定下周完成评测。\n");
}

std::shared_ptr<mcp::EngineTools> ToolsVault::tools(mcp::McpSettings settings, bool ledger) const {
  std::optional<std::filesystem::path> usage;
  if (ledger) usage = usage_path();
  return std::make_shared<mcp::EngineTools>(config_, std::move(settings), std::nullopt, usage);
}

void ToolsVault::ingest(mcp::EngineTools& tools) {
  auto engine = tools.engine();
  // A fatal assertion returns from this function only, so the calling test carries on after a
  // failure.
  ASSERT_TRUE(engine.has_value()) << engine.error();
  auto report = (*engine)->ingest({});
  ASSERT_TRUE(report.has_value()) << report.error().to_string();
}

std::vector<nlohmann::json> ToolsVault::usage_lines() const {
  std::vector<nlohmann::json> lines;
  if (!std::filesystem::exists(usage_path())) return lines;
  std::istringstream content(read_file(usage_path()));
  // Blank lines are skipped, but a line that is not JSON makes the parse throw and so fails the
  // test.
  for (std::string line; std::getline(content, line);)
    if (!line.empty()) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

}  // namespace quillmere::testing
