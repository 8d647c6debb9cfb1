/*
 * Keeps one loop thread busy with three triggers: batches of changed paths from the debouncer,
 * polls of `.inbox` and a periodic timer. `start_watcher` starts the debouncer, whose handler
 * feeds the `changed` channel, and then the thread that runs a `Loop`. Batches, and inbox passes
 * that brought in notes, lead to an ingest on that same thread, so ingests and passes do not
 * overlap within a watcher. Results leave through the `events` channel. `Watcher::stop` ends it in
 * a fixed order: notification, flag, channels, join.
 */
#include "notify/watcher.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "inbox/inbox.hpp"
#include "log/logger.hpp"
#include "notify/debouncer.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace quillmere::notify {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kInboxSettle = std::chrono::seconds(2);
constexpr uint64_t kMinTimingMs = 50;

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return text::ascii_lowercase(a) == text::ascii_lowercase(b);
}

// Serves both the folder filter given to the debouncer and `is_watched`, so the two agree. The dot
// rule holds even with an empty `ignored_dirs`, and it also rejects a `..` component.
bool is_ignored_component(const WatchOptions& options, std::string_view component) {
  if (component.starts_with('.')) return true;
  return std::any_of(
      options.ignored_dirs.begin(), options.ignored_dirs.end(),
      [&](const std::string& ignored) { return equals_ignoring_case(ignored, component); });
}

// File names can hold bytes that are not UTF-8. The result suits comparing and showing, but may
// differ from the real name, so it must not be used to open the file.
std::string lossy(const fs::path& path) {
  return text::utf8::to_valid_lossy(path.native());
}

std::shared_ptr<spdlog::logger> logger() {
  return log::module_logger("quillmere::notify");
}

// The loop's state: what `notify::start_watcher` hands to the loop thread.
struct Loop {
  engine::EnginePtr engine;
  fs::path vault;
  WatchOptions options;
  ChangedPaths changed;
  WatchEventReceiver events;
  // Points into `Watcher::Parts`, which outlives the loop because `stop` joins the thread before
  // the parts are destroyed.
  std::atomic<bool>* receiver_gone = nullptr;

  WatchOptions::IngestRun run_ingest() {
    if (options.run_ingest) return options.run_ingest();
    auto report = engine->ingest([](const ingestion::IngestProgress&) {});
    return {std::move(report)};
  }

  void ingest() {
    auto run = run_ingest();
    if (run.reported_elsewhere) return;
    auto& report = run.report;
    if (!report) {
      events->send(WatchFailed{report.error().to_string()});
      return;
    }
    const auto& pipeline = report->pipeline;
    size_t changed_docs = pipeline.created + pipeline.replaced + pipeline.archived;
    // A run that found nothing new sends no event, which keeps periodic ingests quiet.
    if (changed_docs != 0 || report->index.indexed != 0) {
      events->send(WatchIngested{changed_docs, report->index.indexed, report->index.embedded,
                                 report->elapsed_ms()});
    }
    // A report can carry errors although the run succeeded, so one ingest may send `WatchIngested`
    // and then `WatchFailed`.
    std::string errors;
    auto append = [&errors](const std::vector<std::string>& list) {
      for (const auto& error : list) {
        if (!errors.empty()) errors += "; ";
        errors += error;
      }
    };
    append(pipeline.errors);
    append(report->index.errors);
    if (!errors.empty()) events->send(WatchFailed{std::move(errors)});
  }

  void on_batch(const std::vector<fs::path>& paths) {
    WatchChanged changed_event{paths.size(), {}};
    for (const fs::path& path : paths) {
      if (changed_event.sample.size() == 3) break;
      if (path.has_filename()) changed_event.sample.push_back(lossy(path.filename()));
    }
    // Sent before the ingest, so the consumer sees the change ahead of its outcome. `count` covers
    // the full batch: five paths give a count of 5 and at most three names.
    events->send(std::move(changed_event));
    if (options.ingest_enabled) ingest();
  }

  // Inbox polling state.
  std::optional<uint64_t> last_fingerprint;
  // Set when the fingerprint changes and cleared when a pass begins; `last_change` restarts the
  // settling time meanwhile.
  bool inbox_pending = false;
  Clock::time_point last_change = Clock::now();

  // The warnings of the last pass: a file that stays in `.inbox` is named once, not on every
  // pass that finds it again.
  std::set<std::string> last_warnings;

  void warn_once(const inbox::InboxReport& report) {
    std::set<std::string> warnings;
    for (const auto& refusal : report.refused) {
      warnings.insert(fmt::format("inbox: will not convert {}: {}", refusal.file, refusal.reason));
    }
    for (const auto& line : report.failed) warnings.insert("inbox: failed: " + line);
    for (const auto& warning : warnings) {
      if (!last_warnings.contains(warning)) logger()->warn("{}", warning);
    }
    // Replaced, not merged: a warning absent from one pass is logged again if it comes back.
    last_warnings = std::move(warnings);
  }

  // What the last pass found left in `.inbox`: the files no pass converts, the problems to
  // retry and the documents still to convert; a later pass tells only what is not among them.
  std::set<std::string> last_left;
  std::set<std::string> last_failed;
  std::set<std::string> last_pending;

  // How many of `now` are not in `last`, which becomes `now`.
  static size_t count_new(std::set<std::string> now, std::set<std::string>& last) {
    size_t fresh = 0;
    // With `now` {a, b} and `last` {b, c} the result is 1. Since c is then forgotten, it counts as
    // new if it returns.
    for (const auto& item : now) fresh += last.contains(item) ? 0 : 1;
    last = std::move(now);
    return fresh;
  }

  // What the pass did, or nothing when it only found what an earlier pass told already.
  std::optional<WatchInbox> inbox_event(const inbox::InboxReport& report) {
    WatchInbox told;
    told.moved = report.moved.size();
    told.converted = report.converted;
    told.duplicates = report.duplicates.size();
    told.pending = report.pending.size();
    std::set<std::string> left;
    for (const auto& refusal : report.refused) {
      // Files outside the refused folder stay in `.inbox` and would turn up on each pass, so they
      // are counted through `last_left`. Those already set aside count directly.
      if (!refusal.file.starts_with(inbox::kRefusedFolder)) {
        left.insert(refusal.file);
        continue;
      }
      ++(refusal.interrupted ? told.interrupted : told.refused);
      if (told.refusals.size() < kInboxRefusalsShown) told.refusals.push_back(refusal);
    }
    told.not_convertible = count_new(std::move(left), last_left);
    told.failed = count_new({report.failed.begin(), report.failed.end()}, last_failed);
    // `told.pending` is the full number waiting, but only newly seen documents count as news. Four
    // known pending documents and nothing else give no event.
    const size_t new_pending =
        count_new({report.pending.begin(), report.pending.end()}, last_pending);
    const size_t news = told.moved + told.converted + told.duplicates + told.refused +
                        told.interrupted + told.not_convertible + told.failed + new_pending;
    if (news == 0) return std::nullopt;
    return told;
  }

  void on_inbox_tick() {
    std::optional<uint64_t> now_fingerprint = inbox::fingerprint(vault);
    // The stored value starts empty, so the first fingerprint obtained arms a pass even if the
    // folder has not changed since the start.
    if (now_fingerprint != last_fingerprint) {
      last_fingerprint = now_fingerprint;
      inbox_pending = true;
      last_change = Clock::now();
    }
    // With a one-second poll, a change seen at second 5 is processed at about second 7, unless
    // another change restarts the wait.
    if (!inbox_pending || Clock::now() - last_change < kInboxSettle) return;
    inbox_pending = false;
    // Declared outside the `try` so that just `inbox::process` is guarded. An exception from a
    // later step, such as the ingest, leaves `run` and ends the loop.
    std::optional<Result<inbox::InboxReport>> passed;
    try {
      passed.emplace(inbox::process(vault, options.write_dir, options.convert_documents));
    } catch (const std::exception& e) {
      logger()->warn("inbox task failed: {}", e.what());
      return;
    }
    const Result<inbox::InboxReport>& report = *passed;
    if (!report) {
      logger()->warn("failed to process .inbox: {}", report.error().to_string());
      return;
    }
    warn_once(*report);
    if (auto told = inbox_event(*report)) events->send(std::move(*told));
    if ((!report->moved.empty() || report->converted != 0) && options.ingest_enabled) ingest();
  }

  void run() {
    // Catches up with changes made before the watcher ran. The debouncer is already active, so
    // changes during this ingest wait in the channel.
    if (options.ingest_enabled) ingest();
    using std::chrono::seconds;
    const auto inbox_period = seconds(std::max<uint64_t>(options.inbox_poll_secs, 1));
    const auto periodic_period = seconds(options.rescan_interval_secs);
    Clock::time_point start = Clock::now();
    std::optional<Clock::time_point> next_inbox;
    std::optional<Clock::time_point> next_periodic;
    if (options.handle_inbox) next_inbox = start + inbox_period;
    if (options.rescan_interval_secs > 0) next_periodic = start + periodic_period;
    last_change = start;
    while (!receiver_gone->load()) {
      std::optional<Clock::time_point> deadline;
      // The nearer timer sets the wait: inbox due in 1 s and periodic in 900 s gives 1 s. With
      // neither timer, the loop blocks until a batch or a close.
      for (const auto& next : {next_inbox, next_periodic}) {
        if (next && (!deadline || *next < *deadline)) deadline = next;
      }
      std::optional<std::vector<fs::path>> batch;
      if (deadline) {
        // The cast rounds towards zero, so the wait can end just before the deadline; no timer is
        // due then and the loop goes round again. An overdue deadline gives 0.
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
        batch = changed->receive_for(std::max(wait, std::chrono::milliseconds(0)));
      } else {
        batch = changed->receive();
      }
      // Checked again because `stop` may have come during the wait; a batch received then is
      // dropped instead of starting an ingest.
      if (receiver_gone->load()) break;
      if (batch) {
        on_batch(*batch);
        continue;
      }
      if (changed->drained()) break;
      Clock::time_point now = Clock::now();
      if (next_inbox && *next_inbox <= now) {
        on_inbox_tick();
        // Counted from the end of the work, so a long pass or ingest does not cause a burst of
        // missed ticks.
        next_inbox = Clock::now() + inbox_period;
      } else if (next_periodic && *next_periodic <= now) {
        if (options.ingest_enabled) ingest();
        next_periodic = Clock::now() + periodic_period;
      }
    }
    engine->release_writer();
  }
};

}  // namespace

bool WatchOptions::is_watched(const fs::path& vault, const fs::path& path) const {
  auto components = [](const fs::path& p) {
    std::vector<fs::path> parts;
    for (const auto& part : p) {
      // A trailing slash yields an empty component; dropping it makes `/vault/` and `/vault`
      // equal.
      if (!part.empty()) parts.push_back(part);
    }
    return parts;
  };
  std::vector<fs::path> root = components(vault);
  std::vector<fs::path> parts = components(path);
  // Compares whole components, so `/vault2/a.md` is not below `/vault`, and the vault folder
  // itself is rejected.
  if (parts.size() <= root.size() || !std::equal(root.begin(), root.end(), parts.begin())) {
    return false;
  }
  // Starts below the root, so a vault that itself lies in a hidden folder still works.
  for (size_t i = root.size(); i < parts.size(); ++i) {
    if (is_ignored_component(*this, lossy(parts[i]))) return false;
  }
  const fs::path& last = parts.back();
  if (last.empty()) return false;
  std::string name = last.native();
  size_t dot = name.rfind('.');
  // `a.tar.md` has the extension `md`; `README` has none and is rejected.
  if (dot == std::string::npos || dot == 0) return false;
  std::string_view extension = std::string_view(name).substr(dot + 1);
  if (!text::utf8::is_valid(extension)) return false;
  return std::any_of(extensions.begin(), extensions.end(), [&](const std::string& wanted) {
    return equals_ignoring_case(wanted, extension);
  });
}

struct Watcher::Parts {
  std::unique_ptr<Debouncer> debouncer;
  ChangedPaths changed;
  WatchEventReceiver events;
  std::atomic<bool> receiver_gone{false};
  std::thread loop;
};

Watcher::Watcher(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

Watcher::~Watcher() {
  stop();
}

const WatchEventReceiver& Watcher::events() const {
  return parts_->events;
}

void Watcher::stop() {
  if (!parts_->loop.joinable()) return;
  // Goes first because its destructor ends the handler calls, so no more batches arrive.
  parts_->debouncer.reset();
  // Set before the channels close, so a loop woken by the close finds the flag and leaves.
  parts_->receiver_gone.store(true);
  parts_->events->close_receiver();
  parts_->changed->close_sender();
  // Waits for a running ingest or pass. `stop` must therefore not be called from `run_ingest`,
  // which runs on the loop thread.
  parts_->loop.join();
}

Result<std::unique_ptr<Watcher>> start_watcher(engine::EnginePtr engine, WatchOptions options) {
  fs::path vault = engine->config().vault_path;
  std::error_code ec;
  if (!fs::is_directory(fs::status(vault, ec))) {
    return fail(
        Error::config("vault does not exist or is not a directory: " + display_path(vault)));
  }
  auto changed = std::make_shared<async::Channel<std::vector<fs::path>>>();
  DebounceContext context{vault, options, changed};
  // Values under 50 are raised, but the tick is not capped: a debounce of 100 with the default
  // tick of 400 makes `Debouncer::start` fail.
  auto timeout = std::chrono::milliseconds(std::max(options.debounce_ms, kMinTimingMs));
  auto tick = std::chrono::milliseconds(std::max(options.tick_ms, kMinTimingMs));
  // Both callbacks hold their own copies of the options, which are moved into the loop further
  // down.
  auto debouncer = Debouncer::start(
      vault, timeout, tick,
      [context](const DebouncedBatch& batch) { on_debounced_events(context, batch); },
      [options](const fs::path& folder) {
        return !is_ignored_component(options, lossy(folder.filename()));
      });
  if (!debouncer) return fail(debouncer.error());
  auto parts = std::make_unique<Watcher::Parts>();
  parts->debouncer = std::move(*debouncer);
  parts->changed = changed;
  parts->events = std::make_shared<async::Channel<WatchEvent>>();
  Loop loop;
  loop.engine = std::move(engine);
  loop.vault = vault;
  loop.options = std::move(options);
  loop.changed = changed;
  loop.events = parts->events;
  loop.receiver_gone = &parts->receiver_gone;
  // An exception escaping a thread function would terminate the process, hence the catch, which
  // also releases the writer that `run` could not.
  parts->loop = std::thread([loop = std::move(loop)]() mutable {
    try {
      loop.run();
    } catch (const std::exception& e) {
      logger()->error("the vault watcher stopped: {}", e.what());
      loop.engine->release_writer();
    }
    // Reached after a normal end and after a caught exception, so a consumer waiting in `receive`
    // is let go, with the writer already released.
    loop.events->close_sender();
  });
  return std::make_unique<Watcher>(std::move(parts));
}

}  // namespace quillmere::notify
