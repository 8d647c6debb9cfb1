// The tool backend this build runs with until the knowledge-base tools exist: the
// permission flags, the vault, the audit log and the usage ledger work; every tool
// operation answers with a failure outcome saying the tools are not built yet.
#pragma once

#include <filesystem>
#include <optional>

#include "mcp/backend.hpp"
#include "mcp/settings.hpp"
#include "mcp/usage.hpp"

namespace quillmere::mcp {

class UnbuiltTools final : public ToolBackend {
 public:
  UnbuiltTools(std::filesystem::path vault, McpSettings settings,
               std::optional<std::filesystem::path> audit_path,
               std::optional<std::filesystem::path> usage_path);

  ToolOutcome search_kb(SearchKbArgs) override { return not_built("search_kb"); }
  ToolOutcome ask_kb(AskKbArgs) override;
  ToolOutcome read_doc(ReadDocArgs) override { return not_built("read_doc"); }
  ToolOutcome list_scope() override { return not_built("list_scope"); }
  ToolOutcome ingest_now() override;
  ToolOutcome index_status() override { return not_built("index_status"); }
  ToolOutcome remember(RememberArgs) override { return not_built("remember"); }
  ToolOutcome append_note(AppendNoteArgs) override { return not_built("append_note"); }
  ToolOutcome append_to_doc(AppendDocArgs) override { return not_built("append_to_doc"); }
  void audit(const AuditEntry& entry) override;
  ToolOutcome reindex() override { return not_built("reindex"); }
  ToolOutcome set_lifecycle(LifecycleAction, const std::string&) override;

  bool writes_enabled() const override { return settings_.allow_write && !settings_.read_only; }
  bool maintenance_enabled() const override {
    return settings_.allow_maintenance && !settings_.read_only;
  }
  bool read_only() const override { return settings_.read_only; }
  const std::string& write_dir() const override { return settings_.write_dir; }
  const std::filesystem::path& vault() const override { return vault_; }

  const std::optional<UsageLedger>& usage() const { return usage_; }

 private:
  static ToolOutcome not_built(const char* tool);

  std::filesystem::path vault_;
  McpSettings settings_;
  std::optional<std::filesystem::path> audit_path_;
  std::optional<UsageLedger> usage_;
};

}  // namespace quillmere::mcp
