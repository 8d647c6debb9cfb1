// The debounced file-system watcher under the vault watcher: inotify over a folder tree,
// with a watch added for every new folder, and a timer thread that delivers each path's
// changes once no further event for it has come for the timeout. When the kernel's queue
// overflows the whole tree is rescanned (watches renewed, every file reported); when the
// watch limit is reached it says so once in the log and the part left unwatched is covered
// by the periodic ingest only. When the root folder itself is deleted or moved away, the
// watcher looks for it at the same path and, once it is back, watches it again and reports
// every file in it.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "async/channel.hpp"
#include "error.hpp"
#include "notify/watcher.hpp"

namespace quillmere::notify {

enum class ChangeKind { Create, Modify, Remove, Rescan };

struct DebouncedEvent {
  ChangeKind kind;
  std::vector<std::filesystem::path> paths;
};

// Either settled events or the watcher's errors.
using DebouncedBatch = std::variant<std::vector<DebouncedEvent>, std::vector<std::string>>;

using ChangedPaths = async::ChannelPtr<std::vector<std::filesystem::path>>;

// What the event handler works with: the vault as configured, the options, and the channel
// to the watcher loop.
struct DebounceContext {
  std::filesystem::path vault;
  WatchOptions options;
  ChangedPaths changed;
};

// Forwards the watched paths of an event batch, in order of first appearance and without
// repeats, as one message; writes an error batch to standard error.
void on_debounced_events(const DebounceContext& context, const DebouncedBatch& batch);

class Debouncer {
 public:
  using Handler = std::function<void(const DebouncedBatch&)>;
  // `enter` says whether a folder (by its name) is watched at all.
  using FolderFilter = std::function<bool(const std::filesystem::path&)>;

  // Fails with a Config error "could not start the file watcher: <reason>" when inotify
  // cannot start or the tick exceeds the timeout, or "could not watch directory <root>:
  // <reason>" when `root` cannot be watched.
  static Result<std::unique_ptr<Debouncer>> start(const std::filesystem::path& root,
                                                  std::chrono::milliseconds timeout,
                                                  std::chrono::milliseconds tick, Handler handler,
                                                  FolderFilter enter);

  // Stops both threads; no handler call happens after it returns.
  ~Debouncer();

  struct State;

 private:
  explicit Debouncer(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace quillmere::notify
