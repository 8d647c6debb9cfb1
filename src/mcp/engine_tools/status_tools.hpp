// The overview tools: index_status (sizes, models, the last ingest) and list_scope (paths,
// formats, size, models, views, run mode, the tools on offer, the inbox rules and the token
// budget).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/status.hpp"
#include "mcp/backend.hpp"
#include "mcp/usage_ledger.hpp"

namespace quillmere::mcp::engine_tools {

// How the server runs, as the overview reports it.
struct ScopeMode {
  bool read_only = false;
  bool write = false;        // write tools offered
  bool maintenance = false;  // maintenance tools offered
  std::string summary;       // the settings' one-line summary
};

// The tools on offer: the five read tools, then ingest_now unless read-only, then the
// maintenance tools, then the write tools.
std::vector<std::string> available_tools(const ScopeMode& mode);

// Text (no line feed at its end) and structured value. `budget` is absent when the server
// keeps no usage ledger.
ToolOutput format_scope_report(const engine::EngineStatus& status,
                               const std::filesystem::path& vault, const std::string& write_dir,
                               const ScopeMode& mode, const std::optional<BudgetStatus>& budget);

}  // namespace quillmere::mcp::engine_tools
