/*
 * Holds the shared engine behind a ticket queue and builds the tool backend's common parts on it.
 * A foreground call and the background opening both draw a ticket and go through the same
 * turn-taking, so two openers never run at once in a cell. The first success is stored and handed
 * to those still waiting, while a failure goes back to its own caller and the next ticket tries
 * again. The backend chooses the read-only or writable opening from its settings.
 */
#include "mcp/engine_tools/engine_tools.hpp"

#include "mcp/audit.hpp"
#include "mcp/engine_tools/vault_files.hpp"

namespace quillmere::mcp::engine_tools {

Result<engine::EnginePtr> EngineCell::get_or_open(const Opener& open) {
  std::unique_lock lock(mutex_);
  if (engine_) return engine_;
  // Counted from the moment the ticket is drawn, so that opening() is already true while this
  // caller waits; take_turn takes the count back on each way out.
  ++ticket_holders_;
  return take_turn(lock, next_ticket_++, open);
}

void EngineCell::open_in_background(Opener open) {
  std::unique_lock lock(mutex_);
  // background_ stays set after a failed opening, so a second call does nothing and a retry comes
  // only through get_or_open.
  if (engine_ || background_) return;
  ++ticket_holders_;
  // Drawn here and not inside the opening, so that callers arriving after this call queue behind
  // it.
  const uint64_t ticket = next_ticket_++;
  // A failure, or an exception, is left for the next caller's own attempt to report.
  background_.emplace([this, ticket, open = std::move(open)] {
    std::unique_lock lock(mutex_);
    return take_turn(lock, ticket, open);
  });
}

Result<engine::EnginePtr> EngineCell::take_turn(std::unique_lock<std::mutex>& lock, uint64_t ticket,
                                                const Opener& open) {
  // With tickets 0 and 1 waiting, a failure of 0 moves serving_ to 1 and ticket 1 opens; a success
  // of 0 lets ticket 1 return the stored engine. That second way leaves serving_ alone, which is
  // harmless because a stored engine is never cleared and ends every later wait.
  turn_changed_.wait(lock, [&] { return engine_ || serving_ == ticket; });
  if (engine_) {
    --ticket_holders_;
    return engine_;
  }
  // Opening runs without the mutex, so get() and opening() answer meanwhile; the ticket alone
  // keeps other openers out.
  lock.unlock();
  Result<engine::EnginePtr> opened;
  try {
    opened = open();
  } catch (...) {
    // The turn and the holder count are given up before the exception leaves; otherwise later
    // tickets would block and opening() would stay true.
    lock.lock();
    ++serving_;
    --ticket_holders_;
    turn_changed_.notify_all();
    throw;
  }
  lock.lock();
  // Stored before the turn moves on and under the same lock, so that a woken waiter sees the
  // engine and does not open a second one.
  if (opened) engine_ = *opened;
  ++serving_;
  --ticket_holders_;
  turn_changed_.notify_all();
  return opened;
}

engine::EnginePtr EngineCell::get() const {
  std::lock_guard lock(mutex_);
  return engine_;
}

bool EngineCell::opening() const {
  std::lock_guard lock(mutex_);
  return !engine_ && ticket_holders_ > 0;
}

}  // namespace quillmere::mcp::engine_tools

namespace quillmere::mcp {

// The initializers depend on the order of the members: vault_ reads config_, since the parameter
// has been moved from by then, and so config_ must stay declared before vault_.
EngineTools::EngineTools(config::Config config, McpSettings settings,
                         std::optional<std::filesystem::path> audit_path,
                         std::optional<std::filesystem::path> usage_path)
    : config_(std::move(config)),
      vault_(config_.vault_path),
      settings_(std::move(settings)),
      audit_path_(std::move(audit_path)) {
  // Without a usage path usage_ stays empty. The budgets come from settings_, as the parameter is
  // already moved from.
  if (usage_path)
    usage_ = UsageLedger{*usage_path, settings_.daily_token_budget, settings_.weekly_token_budget};
}

Result<engine::EnginePtr> EngineTools::engine() {
  return cell_.get_or_open([this] { return open_engine(); });
}

void EngineTools::remove_stale_write_files() const {
  if (!writes_enabled()) return;
  if (auto folder = engine_tools::resolve_write_folder(vault_, settings_.write_dir))
    engine_tools::remove_stale_temporaries(*folder);
}

void EngineTools::start_opening() {
  cell_.open_in_background([this] { return open_engine(); });
}

Result<engine::EnginePtr> EngineTools::open_engine() const {
  if (settings_.read_only) {
    auto opened = engine::Engine::open_read_only(config_);
    if (!opened)
      return fail(opened.error().prefixed(
          "could not open the engine in read-only mode (the knowledge base must first be built "
          "by the desktop app or the CLI): "));
    return *opened;
  }
  // Opening takes no writer lock, so another writer on the data folder (the desktop app)
  // never stops it: each engine write takes the data folder's writer lock when it runs and
  // fails with its busy text while the other process holds it.
  auto opened = engine::Engine::connect(config_);
  if (!opened) return fail(opened.error().prefixed("could not open the engine: "));
  return *opened;
}

void EngineTools::release_writer() {
  // While an opening is still running get() returns null, and nothing is released.
  if (auto engine = cell_.get()) engine->release_writer();
}

void EngineTools::audit(const AuditEntry& entry) {
  if (audit_path_) write_audit_line(*audit_path_, entry);
}

}  // namespace quillmere::mcp
