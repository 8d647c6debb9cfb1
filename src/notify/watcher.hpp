// The vault watcher: keeps the knowledge base in step with the vault without a click.
//
// It watches the vault folder recursively (inotify), ingests through the engine after each
// debounced batch of changed notes, polls the vault's `.inbox` folder and runs an inbox pass
// once the folder has stopped changing, runs a periodic catch-up ingest, and reports what it
// does as `WatchEvent`s on an unbounded channel.
//
//   auto watcher = notify::start_watcher(engine, options);   // Result<std::unique_ptr<Watcher>>
//   auto events = (*watcher)->events();
//   std::jthread consumer([events] { while (auto event = events->receive()) show(*event); });
//   watcher->reset();   // stops watching; `receive` returns nullopt once the loop has ended
//
// The loop releases the engine's writer (`Engine::release_writer`) when it ends, so the
// engine a watcher ran on is replaced together with the watcher.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "async/channel.hpp"
#include "calendar/calendar.hpp"
#include "domain/note_files.hpp"
#include "engine/engine.hpp"
#include "error.hpp"
#include "inbox/inbox.hpp"

namespace quillmere::notify {

struct WatchOptions {
  // Extensions (without the dot) of the notes whose changes count; ASCII case ignored.
  std::vector<std::string> extensions{domain::kNoteExtensions.begin(),
                                      domain::kNoteExtensions.end()};
  // Path components that exclude everything below them; ASCII case ignored.
  std::vector<std::string> ignored_dirs{".obsidian", ".trash", ".git", "node_modules"};
  // Vault-relative agent write folder; inbox passes move text notes into its `_from_inbox`.
  std::string write_dir = "_inbox_mcp";
  // A path's changes are delivered once no further event for it came for this long (>= 50).
  uint64_t debounce_ms = 1500;
  // How often due changes are looked for (>= 50, and not above the debounce time).
  uint64_t tick_ms = 400;
  // Period of the catch-up ingest, the first one a full period after the start; 0 = none.
  uint64_t rescan_interval_secs = 900;
  // Period of the `.inbox` poll; 0 counts as 1.
  uint64_t inbox_poll_secs = 1;
  // Whether the loop ingests at all (at start, after changes, after inbox passes, periodic).
  bool ingest_enabled = true;
  // Whether `.inbox` is polled and processed.
  bool handle_inbox = false;
  // Whether inbox passes convert documents (PDF, DOCX, ...) into notes.
  bool convert_documents = true;

  // One ingest as the loop runs it: the report or the failure, and whether the run's outcome
  // also went to another caller who reports it (the loop then sends no event for it).
  struct IngestRun {
    Result<engine::IngestReport> report;
    bool reported_elsewhere = false;
  };
  // Runs the loop's ingests in place of the engine's own `ingest` (without progress), for an
  // application that shares one run among everyone asking for an ingest. Empty: the engine's.
  std::function<IngestRun()> run_ingest;

  // The defaults above.
  static WatchOptions defaults() { return {}; }

  // True when `path` is a note of the vault at `vault` that the watcher follows: below the
  // vault, no component starting with "." or named in `ignored_dirs`, and an extension in
  // `extensions`. Pure: never touches the disk.
  bool is_watched(const std::filesystem::path& vault, const std::filesystem::path& path) const;
};

// What the watcher reports.
struct WatchChanged {
  size_t count = 0;                 // distinct changed note paths in one debounced batch
  std::vector<std::string> sample;  // file names of the first three of them
};
struct WatchIngested {
  size_t changed = 0;  // documents created + replaced + archived
  size_t indexed = 0;  // chunks indexed
  size_t embedded = 0;
  calendar::Milliseconds elapsed_ms{0};
};
struct WatchFailed {
  std::string message;  // the error of a failed ingest, or an ingest's errors joined by "; "
};
// What one inbox pass did. A pass is reported only when it did something or found something
// not reported before: a file that stays in `.inbox` is told about once, not by every pass
// that finds it again.
struct WatchInbox {
  size_t moved = 0;            // text notes moved out of `.inbox`
  size_t converted = 0;        // documents converted into new notes
  size_t duplicates = 0;       // documents converted before: archived, no new note
  size_t pending = 0;          // documents left in `.inbox` still to be converted
  size_t refused = 0;          // documents the converters refused, moved into `.inbox-failed`
  size_t interrupted = 0;      // set aside into `.inbox-failed` after a conversion cut short
  size_t not_convertible = 0;  // files newly found in `.inbox` that no pass converts
  size_t failed = 0;           // new problems (a note or archive not written); retried later
  // The refused and interrupted documents of this pass with their reasons, the first few.
  std::vector<inbox::Refusal> refusals;
};
inline constexpr size_t kInboxRefusalsShown = 3;
using WatchEvent = std::variant<WatchChanged, WatchIngested, WatchFailed, WatchInbox>;

// The receiving end of a watcher's events; `receive()` gives nullopt once the loop ended.
using WatchEventReceiver = async::ChannelPtr<WatchEvent>;

class Watcher {
 public:
  struct Parts;
  explicit Watcher(std::unique_ptr<Parts> parts);
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;
  // Stops the watcher as `stop` does.
  ~Watcher();

  const WatchEventReceiver& events() const;

  // Ends file-system notification and drops events not yet received; the loop finishes
  // the handler it runs (an ingest, an inbox pass), releases the engine's writer and ends,
  // after which the event channel closes. Blocks until then. Idempotent.
  void stop();

 private:
  std::unique_ptr<Parts> parts_;
};

// Starts watching the vault of the engine's configuration. Fails with a Config error
// "vault does not exist or is not a directory: {path}", "could not start the file watcher:
// {reason}" (for instance a tick longer than the debounce time) or "could not watch
// directory {path}: {reason}"; nothing is started then.
Result<std::unique_ptr<Watcher>> start_watcher(engine::EnginePtr engine, WatchOptions options);

}  // namespace quillmere::notify
