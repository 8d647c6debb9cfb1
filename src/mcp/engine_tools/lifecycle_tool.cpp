/*
 * Changes a document's lifecycle through the shared engine and reports the result as a sentence
 * and as structured fields. Permission is checked first, so a refused call never opens the engine.
 */
#include <fmt/format.h>

#include "mcp/engine_tools/engine_tools.hpp"
#include "mcp/engine_tools/maintenance_refusal.hpp"

namespace quillmere::mcp {
namespace {

std::string_view action_text(LifecycleAction action) {
  switch (action) {
    case LifecycleAction::Archive:
      return "archived";
    case LifecycleAction::Restore:
      return "restored";
    case LifecycleAction::Forget:
      // Forget shares the final return, which leaves no path without a value.
      break;
  }
  return "marked deleted (soft delete; recoverable)";
}

}  // namespace

ToolOutcome EngineTools::set_lifecycle(LifecycleAction action, const std::string& path) {
  if (!maintenance_enabled())
    return std::unexpected(std::string(engine_tools::kMaintenanceDisabledMessage));
  auto opened = engine();
  if (!opened) return std::unexpected(std::move(opened.error()));
  auto change = (*opened)->set_lifecycle(path, action);
  if (!change) return std::unexpected(change.error().to_string());
  // Archiving a document titled "Plan" at notes/plan.md with 3 chunks begins "archived: Plan
  // (notes/plan.md); chunks affected: 3". The verb follows the request, and the other values are
  // taken from the engine's answer.
  return ToolOutput{.text = fmt::format("{}: {} ({}); chunks affected: {}; current state: {}",
                                        action_text(action), change->title, change->path,
                                        change->chunks, change->lifecycle),
                    .structured = Json{{"chunks", change->chunks},
                                       {"doc_id", change->doc_id},
                                       {"lifecycle", change->lifecycle},
                                       {"path", change->path},
                                       {"title", change->title}}};
}

}  // namespace quillmere::mcp
