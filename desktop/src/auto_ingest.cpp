/*
 * Keeps the state's watcher in line with the settings and carries its events to the page. A
 * restart drops the old watcher, starts a new one over the loaded engine and spawns a task that
 * drains its event channel. The task logs each event, emits it as JSON and stores the same payload
 * as the last one. It runs until the channel yields nothing more, then decides whether the shared
 * running flag is its own to clear.
 */
#include "auto_ingest.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "calendar/calendar.hpp"
#include "ingest_jobs.hpp"
#include "log/logger.hpp"
#include "mcp/mcp_settings.hpp"

namespace quillmere::desktop {

namespace {

std::shared_ptr<spdlog::logger> commands_log() {
  return log::module_logger("quillmere_desktop_lib::commands");
}

// Visitor with one overload for each event type; the "kind" value tells the page which shape it
// received. An event type added to the variant without an overload here fails to compile.
struct PayloadOf {
  nlohmann::json operator()(const notify::WatchChanged& e) const {
    return {{"count", e.count}, {"kind", "changed"}, {"sample", e.sample}};
  }
  nlohmann::json operator()(const notify::WatchIngested& e) const {
    return {{"changed", e.changed},
            {"elapsed_ms", calendar::saturated_count(e.elapsed_ms)},
            {"embedded", e.embedded},
            {"indexed", e.indexed},
            {"kind", "ingested"}};
  }
  nlohmann::json operator()(const notify::WatchFailed& e) const {
    return {{"kind", "failed"}, {"message", e.message}};
  }
  nlohmann::json operator()(const notify::WatchInbox& e) const {
    // Starts as an explicit array, so the page gets [] and not null when nothing was refused.
    nlohmann::json refusals = nlohmann::json::array();
    for (const auto& refusal : e.refusals)
      refusals.push_back({{"file", refusal.file},
                          {"interrupted", refusal.interrupted},
                          {"reason", refusal.reason}});
    return {{"converted", e.converted},
            {"duplicates", e.duplicates},
            {"failed", e.failed},
            {"interrupted", e.interrupted},
            {"kind", "inbox"},
            {"moved", e.moved},
            {"not_convertible", e.not_convertible},
            {"pending", e.pending},
            {"refusals", std::move(refusals)},
            {"refused", e.refused}};
  }
};

struct LogOf {
  void operator()(const notify::WatchChanged& e) const {
    commands_log()->info("detected {} note change(s): {}", e.count, fmt::join(e.sample, ", "));
  }
  void operator()(const notify::WatchIngested& e) const {
    commands_log()->info("auto-ingest: {} notes, {} chunks indexed, {} embedded ({} ms)", e.changed,
                         e.indexed, e.embedded, calendar::saturated_count(e.elapsed_ms));
  }
  void operator()(const notify::WatchFailed&) const {}  // the page shows it
  void operator()(const notify::WatchInbox& e) const {
    // Zero counts after the pending figure are left out: moved 2, converted 1, pending 0 and
    // refused 1, with the rest 0, reads "inbox: moved 2 text file(s), converted 1, 0 pending, 1
    // refused".
    commands_log()->info(
        "inbox: moved {} text file(s), converted {}, {} pending{}{}{}{}", e.moved, e.converted,
        e.pending, e.duplicates == 0 ? "" : fmt::format(", {} duplicate(s) archived", e.duplicates),
        e.refused == 0 ? "" : fmt::format(", {} refused", e.refused),
        e.interrupted == 0
            ? ""
            : fmt::format(", {} set aside after an interrupted conversion", e.interrupted),
        e.not_convertible == 0 ? "" : fmt::format(", {} will not be converted", e.not_convertible));
  }
};

}  // namespace

nlohmann::json auto_ingest_payload(const notify::WatchEvent& event) {
  return std::visit(PayloadOf{}, event);
}

// Holds its watcher only weakly: a strong pointer here would keep it alive, and the expiry test at
// the end could not tell that it was replaced.
void auto_ingest_task(AutoIngestHandles handles, notify::WatchEventReceiver events,
                      std::weak_ptr<notify::Watcher> own_watcher, const DesktopState* state) {
  while (auto event = events->receive()) {
    std::visit(LogOf{}, *event);
    auto payload = auto_ingest_payload(*event);
    // nlohmann::json keeps keys in byte order, which is the payload's order.
    if (handles.emitter)
      handles.emitter->emit("engine:autoingest", nlohmann::ordered_json(payload));
    // Moves the payload away, so it has to come after the emit, which works on a copy.
    handles.last->set(std::move(payload));
  }
  // A replaced watcher's task must not clear the flag that its successor set.
  bool successor_installed = state && state->has_watcher() && own_watcher.expired();
  // The flag is also cleared when auto-ingest was switched off, since the state then holds no
  // watcher, and when `state` is null.
  if (!successor_installed) handles.running->store(false);
}

void restart_auto_ingest(AppHandle& app) {
  auto& state = app.state();
  // Comes before the checks below, so each early return leaves the state without a watcher instead
  // of with one on old settings.
  state.set_watcher(nullptr);
  auto settings = state.settings();
  if (!settings.auto_ingest) {
    commands_log()->info("auto-ingest is off (enable it in Settings)");
    return;
  }
  auto engine = state.engine();
  if (!engine) return;
  auto options = notify::WatchOptions::defaults();
  options.handle_inbox = settings.auto_handle_inbox;
  options.convert_documents = true;
  options.write_dir = mcp::McpSettings::load(state.paths.config_dir).write_dir;
  // The watcher's ingests and the page's ingest command share one run at a time.
  options.run_ingest = [shared = state.shared_ingest(), engine = *engine] {
    auto run = shared->run(engine, nullptr, ingest_job);
    // A run joined from another caller is marked as reported elsewhere, which lets the watcher
    // tell it from a run of its own.
    return notify::WatchOptions::IngestRun{.report = std::move(run.report),
                                           .reported_elsewhere = run.shared};
  };
  auto started = notify::start_watcher(*engine, std::move(options));
  if (!started) {
    commands_log()->warn("auto-ingest watcher failed to start (other features are unaffected): {}",
                         started.error().to_string());
    return;
  }
  // Shared ownership is what allows the weak pointer below. The events and that weak pointer must
  // be taken before the move into the state, which leaves this local null.
  std::shared_ptr<notify::Watcher> watcher(std::move(*started));
  auto events = watcher->events();
  std::weak_ptr<notify::Watcher> own = watcher;
  state.set_watcher(std::move(watcher));
  auto handles = state.task_handles();
  // The task occupies a worker for as long as events can arrive. It copies the handles, but refers
  // to the state by address, so the state must outlive it.
  app.spawn([handles, events, own, &state] { auto_ingest_task(handles, events, own, &state); });
  commands_log()->info("auto-ingest watcher started");
}

}  // namespace quillmere::desktop
