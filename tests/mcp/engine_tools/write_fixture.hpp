// A write-enabled tool backend over a fresh temporary vault, with the automatic ingest off
// so that the write tools never open an engine.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "config/config.hpp"
#include "mcp/engine_tools/engine_tools.hpp"
#include "support/temp_dir.hpp"

namespace quillmere::testing {

class WriteToolsTest : public ::testing::Test {
 protected:
  WriteToolsTest() {
    settings.allow_write = true;
    settings.ingest_after_write = false;
    std::filesystem::create_directories(vault());
  }

  const std::filesystem::path vault() const { return temp.path() / "vault"; }
  std::filesystem::path outside() const { return temp.path() / "outside"; }

  mcp::EngineTools& tools() {
    if (!backend) {
      config::Config config;
      config.vault_path = vault();
      config.sqlite_path = temp.path() / "data" / "rag.sqlite";
      backend = std::make_unique<mcp::EngineTools>(config, mcp::McpSettings::validated(settings),
                                                   std::nullopt, std::nullopt);
    }
    return *backend;
  }

  TempDir temp;
  mcp::McpSettings settings;
  std::unique_ptr<mcp::EngineTools> backend;
};

}  // namespace quillmere::testing
