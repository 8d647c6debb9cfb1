/*
 * Gathers the engine's status, the access mode and the usage totals, and leaves the wording to the
 * report formatter. An engine that cannot be opened or queried ends the call with its error.
 */
#include "mcp/engine_tools/engine_tools.hpp"
#include "mcp/engine_tools/scope_report.hpp"

namespace quillmere::mcp {

ToolOutcome EngineTools::list_scope() {
  auto engine = this->engine();
  if (!engine) return std::unexpected(engine.error());
  auto status = (*engine)->status();
  if (!status) return std::unexpected(status.error().to_string());

  const engine_tools::ScopeMode mode{read_only(), writes_enabled(), maintenance_enabled(),
                                     settings_.summary_for(config_.sqlite_path)};
  // Stays empty when no usage tracking is set up.
  std::optional<BudgetStatus> budget;
  if (usage_) budget = usage_totals(*usage_);
  return engine_tools::format_scope_report(*status, vault_, settings_.write_dir, mode, budget);
}

}  // namespace quillmere::mcp
