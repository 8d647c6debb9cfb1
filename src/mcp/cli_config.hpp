// The seam between the agent server and the configuration layer and the agent tools:
// where the home folder and the engine configuration come from, and which tool backend
// the server runs with.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "config/config.hpp"
#include "error.hpp"
#include "mcp/backend.hpp"
#include "mcp/mcp_settings.hpp"

namespace quillmere::mcp::cli {

// The home folder that holds config.json, mcp.json and the audit and usage files.
Result<std::filesystem::path> config_folder();

// The engine configuration of the server process.
Result<config::Config> load_engine_config();

struct ServerBackend {
  std::shared_ptr<ToolBackend> tools;
  // Frees the engine's index writer when the transport ends; does nothing when the
  // engine was never opened.
  std::function<void()> release_writer;
  // True while the engine is still being opened.
  std::function<bool()> engine_opening;
};

// The backend with its engine already opening in the background.
ServerBackend make_backend(config::Config config, McpSettings settings,
                           std::optional<std::filesystem::path> audit_path,
                           std::optional<std::filesystem::path> usage_path);

}  // namespace quillmere::mcp::cli
