// The agent server's tool backend over one knowledge base. The engine is opened by the
// first tool that needs it, or ahead of it by `start_opening` (read-only on a read-only
// server, writable otherwise), and kept for the rest of the process. Beside another writer (the
// desktop app) the writable engine still opens and serves reads; an ingest, reindex or lifecycle
// change fails with the busy writer-lock text while the other process holds the data folder's
// writer lock. The tools live in one source file per family: search, ask, read, status and scope,
// the index tools, the write tools.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "engine/engine.hpp"
#include "engine/engine_opening.hpp"
#include "error.hpp"
#include "mcp/backend.hpp"
#include "mcp/engine_tools/ask_tool.hpp"
#include "mcp/mcp_settings.hpp"
#include "mcp/usage_ledger.hpp"

namespace quillmere::mcp::engine_tools {

class EngineCell {
 public:
  using Opener = std::function<Result<engine::EnginePtr>()>;

  // The stored engine, or the result of `open` run by this caller once every earlier
  // caller has finished its own attempt.
  Result<engine::EnginePtr> get_or_open(const Opener& open);
  // Runs `open` on an engine opening of its own (engine/engine_opening), in the turn taken
  // now; its failure is not kept, so the callers after it try again. The cell's end waits for
  // it.
  void open_in_background(Opener open);
  // The stored engine, or null; never opens.
  engine::EnginePtr get() const;
  // True while no engine is stored and an opening runs or waits for its turn.
  bool opening() const;

 private:
  // With `lock` held: waits for `ticket`'s turn, then runs `open` unless an engine was
  // stored meanwhile.
  Result<engine::EnginePtr> take_turn(std::unique_lock<std::mutex>& lock, uint64_t ticket,
                                      const Opener& open);

  mutable std::mutex mutex_;
  std::condition_variable turn_changed_;
  engine::EnginePtr engine_;
  uint64_t next_ticket_ = 0;
  uint64_t serving_ = 0;
  uint64_t ticket_holders_ = 0;
  // Last: joined before the state it uses goes away.
  std::optional<engine::EngineOpening> background_;
};

}  // namespace quillmere::mcp::engine_tools

namespace quillmere::mcp {

// One successful agent write, handed to the automatic ingest.
struct WriteOutcome {
  std::string path;  // vault-relative, "/" separators
  std::string sha256;
  uint64_t bytes = 0;
};

class EngineTools final : public ToolBackend {
 public:
  // Opens nothing; the engine waits for the first tool that needs it or `start_opening`.
  EngineTools(config::Config config, McpSettings settings,
              std::optional<std::filesystem::path> audit_path,
              std::optional<std::filesystem::path> usage_path);

  ToolOutcome search_kb(SearchKbArgs args) override;
  ToolOutcome ask_kb(AskKbArgs args) override;
  ToolOutcome read_doc(ReadDocArgs args) override;
  ToolOutcome list_scope() override;
  ToolOutcome ingest_now() override;
  ToolOutcome index_status() override;
  ToolOutcome remember(RememberArgs args) override;
  ToolOutcome append_note(AppendNoteArgs args) override;
  ToolOutcome append_to_doc(AppendDocArgs args) override;
  void audit(const AuditEntry& entry) override;
  ToolOutcome reindex() override;
  ToolOutcome set_lifecycle(LifecycleAction action, const std::string& path) override;

  bool writes_enabled() const override { return settings_.allow_write && !settings_.read_only; }
  bool maintenance_enabled() const override {
    return settings_.allow_maintenance && !settings_.read_only;
  }
  bool read_only() const override { return settings_.read_only; }
  const std::string& write_dir() const override { return settings_.write_dir; }
  const std::filesystem::path& vault() const override { return vault_; }

  const McpSettings& settings() const { return settings_; }
  const std::optional<UsageLedger>& usage() const { return usage_; }

  // The shared engine, opened on first use; the failure text is shown to the agent as is.
  Result<engine::EnginePtr> engine();
  // Starts opening the engine in the background, so that the first tool call waits only for
  // what is left; a failure is met again by that call's own attempt.
  void start_opening();
  // Removes what writes killed mid-way left in the write folder (hidden temporary files of
  // this server's own naming); nothing when writes are off.
  void remove_stale_write_files() const;
  // True while the engine is being opened (or a caller waits to open it).
  bool engine_opening() const { return cell_.opening(); }
  // Closes what the engine holds open (the index writer among it); opens nothing.
  void release_writer();

  // Runs the engine's ingest and renders its report, or the failure text.
  Result<std::string> run_ingest();
  // The reply text of a write tool, with the automatic ingest's report when it is on.
  std::string ingest_after_write(std::string_view verb, const WriteOutcome& outcome);

 private:
  Result<engine::EnginePtr> open_engine() const;

  config::Config config_;
  std::filesystem::path vault_;
  McpSettings settings_;
  std::optional<std::filesystem::path> audit_path_;
  std::optional<UsageLedger> usage_;
  engine_tools::EngineCell cell_;
  engine_tools::BudgetTurns budget_turns_;
  // Declared last, so the backend's end first waits for asks that outlived their time limit.
  engine_tools::AbandonedAsks abandoned_asks_;
};

}  // namespace quillmere::mcp
