/*
 * Answers each tool operation with a failure text, though the settings, the audit path and the
 * token budget are already consulted on the way.
 */
#include "mcp/unbuilt_tools.hpp"

#include "mcp/audit.hpp"

namespace quillmere::mcp {

UnbuiltTools::UnbuiltTools(std::filesystem::path vault, McpSettings settings,
                           std::optional<std::filesystem::path> audit_path,
                           std::optional<std::filesystem::path> usage_path)
    : vault_(std::move(vault)), settings_(std::move(settings)), audit_path_(std::move(audit_path)) {
  // The budgets are read from `settings_`, because the parameter `settings` has already been moved
  // from.
  if (usage_path)
    usage_ = UsageLedger{*usage_path, settings_.daily_token_budget, settings_.weekly_token_budget};
}

ToolOutcome UnbuiltTools::not_built(const char* tool) {
  return std::unexpected(std::string(tool) +
                         " is not available: the knowledge-base tools are not built into this "
                         "version of the agent server yet. Use the desktop app for now.");
}

ToolOutcome UnbuiltTools::ask_kb(AskKbArgs) {
  // A used-up budget is reported ahead of the not-built text; without a usage path no budget
  // applies.
  if (usage_)
    if (auto refusal = budget_refusal(usage_totals(*usage_))) return std::unexpected(*refusal);
  return not_built("ask_kb");
}

ToolOutcome UnbuiltTools::ingest_now() {
  // Read-only mode gets its own text, since the user can change that setting.
  if (settings_.read_only)
    return std::unexpected(
        "this server is in read-only mode and cannot ingest. Click Update library in the desktop "
        "app, or turn off read-only mode and restart this server");
  return not_built("ingest_now");
}

ToolOutcome UnbuiltTools::set_lifecycle(LifecycleAction action, const std::string&) {
  // Each action answers under its own tool name.
  switch (action) {
    case LifecycleAction::Archive:
      return not_built("archive_doc");
    case LifecycleAction::Restore:
      return not_built("restore_doc");
    case LifecycleAction::Forget:
      return not_built("forget_doc");
  }
  // Reached only by a value that matches no case above.
  return not_built("set_lifecycle");
}

void UnbuiltTools::audit(const AuditEntry& entry) {
  if (audit_path_) write_audit_line(*audit_path_, entry);
}

}  // namespace quillmere::mcp
