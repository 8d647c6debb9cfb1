/*
 * Watches a folder tree through inotify and reports a path once it has been quiet for a set time.
 * The reader thread turns kernel events into entries of `pending`, and the timer thread takes out
 * those that are due and calls the handler. The reader also keeps the set of watches in step with
 * the tree: it adds new folders, rescans after a queue overflow and waits for a vanished root to
 * return. Errors travel the same way to the handler, in batches of their own. on_debounced_events
 * reduces a batch to the distinct watched paths and sends them on.
 */
#include "notify/debouncer.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "files/files.hpp"
#include "files/path_text.hpp"
#include "log/logger.hpp"

namespace quillmere::notify {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// How often a root folder that is gone is looked for.
constexpr auto kRootReturnPoll = std::chrono::milliseconds(250);

void on_debounced_events(const DebounceContext& context, const DebouncedBatch& batch) {
  // A batch holds either errors or events. Errors are only printed, and nothing is sent for them.
  if (const auto* errors = std::get_if<std::vector<std::string>>(&batch)) {
    std::string joined;
    for (const auto& error : *errors) {
      if (!joined.empty()) joined += "; ";
      joined += error;
    }
    std::fprintf(stderr, "[watch] watcher event error (ignored): %s\n", joined.c_str());
    return;
  }
  std::vector<fs::path> kept;
  for (const DebouncedEvent& event : std::get<std::vector<DebouncedEvent>>(batch)) {
    for (const fs::path& path : event.paths) {
      if (!context.options.is_watched(context.vault, path)) continue;
      // The linear search keeps the paths in the order they first appear in the batch.
      if (std::find(kept.begin(), kept.end(), path) != kept.end()) continue;
      kept.push_back(path);
    }
  }
  // A batch in which no path is watched sends nothing, so the receiver is not woken for it.
  if (!kept.empty()) context.changed->send(std::move(kept));
}

struct Debouncer::State {
  fs::path root;
  Clock::duration timeout;
  Clock::duration tick;
  Handler handler;
  FolderFilter enter;
  files::Fd inotify_fd;
  files::Fd wake_fd;
  // `folders` and `root_wd` need no lock: start fills them before the threads exist, and
  // afterwards only the reader uses them.
  std::unordered_map<int, fs::path> folders;  // watch descriptor -> folder
  int root_wd = -1;                           // -1 while the root folder is gone
  bool return_failure_reported = false;       // said once while the root cannot be watched
  bool limit_reported = false;

  // Guards `pending`, `next_order`, `errors` and `stopping`, which the threads share.
  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  struct Pending {
    // The rank of the path's first note; later notes for a waiting path do not change it.
    uint64_t order;
    Clock::time_point last;
    ChangeKind kind;
  };
  std::map<fs::path, Pending> pending;
  uint64_t next_order = 0;
  std::vector<std::string> errors;

  std::thread reader;
  std::thread timer;

  // Merges repeated changes of one path into one entry. The latest kind wins and the quiet time
  // starts again, so a Create followed at once by a Modify is delivered as a single Modify.
  void note(const fs::path& path, ChangeKind kind) {
    std::lock_guard lock(mutex);
    auto [it, inserted] = pending.try_emplace(path, Pending{next_order, Clock::now(), kind});
    if (inserted) {
      ++next_order;
    } else {
      it->second.last = Clock::now();
      it->second.kind = kind;
    }
  }

  void note_error(std::string error) {
    std::lock_guard lock(mutex);
    errors.push_back(std::move(error));
  }

  // Watches `folder` and every folder below it; reports the files found when `report`.
  // Returns false when `folder` itself could not be watched. `descent` holds the watch
  // descriptors of the folders this walk is inside: inotify gives one descriptor per
  // folder (inode), so a folder met again below itself (a bind mount, a path the system
  // reads shorter than it is written) is not entered twice.
  bool watch_tree(const fs::path& folder, bool report, std::string* failure = nullptr,
                  std::vector<int>* descent = nullptr) {
    // The last two flags make the call fail for a path that is not a folder or is itself a link,
    // so links are not followed into other trees.
    constexpr uint32_t kMask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
                               IN_MOVED_TO | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF |
                               IN_ONLYDIR | IN_DONT_FOLLOW;
    int wd = ::inotify_add_watch(inotify_fd.get(), folder.c_str(), kMask);
    if (wd < 0) {
      // errno is saved at once, because the calls below may overwrite it.
      int error = errno;
      if (failure) *failure = std::strerror(error);
      if (error == ENOSPC && !limit_reported) {
        limit_reported = true;
        log::module_logger("quillmere::notify")
            ->warn(
                "the inotify watch limit is reached at {}; changes in folders not watched are "
                "picked up by the periodic ingest (raise fs.inotify.max_user_watches to watch "
                "them all)",
                folder.string());
      }
      // What lies in a folder that cannot be watched is reported once, as a rescan would.
      if (error == ENOSPC && report) report_files(folder);
      return false;
    }
    std::vector<int> fresh_descent;
    if (!descent) descent = &fresh_descent;
    // This stands before the assignment to `folders`, so a folder met again below itself keeps the
    // path it was first found under.
    if (std::find(descent->begin(), descent->end(), wd) != descent->end()) return true;
    folders[wd] = folder;
    if (folder == root) root_wd = wd;
    descent->push_back(wd);
    // Takes the descriptor off on every way out, so a folder beside this one is compared only with
    // its own ancestors.
    struct PopOnExit {
      std::vector<int>& descent;
      ~PopOnExit() { descent.pop_back(); }
    } pop_on_exit{*descent};
    std::error_code ec;
    // The listing comes after the watch is set: a file created meanwhile is seen by the listing,
    // by an event or by both, and note merges the two.
    fs::directory_iterator it(folder, ec);
    // The folder is watched even though it cannot be listed, so this still counts as success.
    if (ec) return true;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      std::error_code status_error;
      // The status of a link is that of the link itself, so a link to a folder is treated like a
      // file and not entered.
      fs::file_status status = it->symlink_status(status_error);
      if (status_error) continue;
      if (fs::is_directory(status)) {
        // A subfolder that cannot be watched does not fail the walk; the return value speaks only
        // for `folder`.
        if (enter(it->path())) watch_tree(it->path(), report, nullptr, descent);
      } else if (report) {
        note(it->path(), ChangeKind::Create);
      }
    }
    return true;
  }

  // Notes the files below a folder without watching anything. As there are no watch descriptors
  // here, device and inode numbers serve to recognise a folder met again below itself.
  void report_files(const fs::path& folder) {
    // The folders this walk is inside, by device and inode: [0] is `folder`, [d + 1] the
    // folder entered at depth d.
    std::vector<std::pair<dev_t, ino_t>> descent;
    auto identity = [](const fs::path& path) -> std::optional<std::pair<dev_t, ino_t>> {
      struct stat st {};
      if (::stat(path.c_str(), &st) != 0) return std::nullopt;
      return std::pair{st.st_dev, st.st_ino};
    };
    auto root = identity(folder);
    if (!root) return;
    descent.push_back(*root);
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      std::error_code status_error;
      fs::file_status status = it->symlink_status(status_error);
      if (status_error) continue;
      if (fs::is_directory(status)) {
        // Drops the folders the walk has left. For an entry at depth 1, two items remain: the
        // start folder and the folder entered at depth 0.
        descent.resize(static_cast<size_t>(it.depth()) + 1);
        auto entered = identity(it->path());
        if (!enter(it->path()) || !entered ||
            std::find(descent.begin(), descent.end(), *entered) != descent.end()) {
          // Keeps the iterator out of a folder that the filter rejects, that cannot be identified
          // or that is already among its own ancestors.
          it.disable_recursion_pending();
          continue;
        }
        descent.push_back(*entered);
      } else {
        note(it->path(), ChangeKind::Rescan);
      }
    }
  }

  // After an overflow it is unknown which events were lost, so the whole tree is walked again.
  // Adding a watch for a folder already watched returns its existing descriptor, so entries in
  // `folders` are refreshed and not doubled.
  void rescan() {
    log::module_logger("quillmere::notify")
        ->warn("the file-system event queue overflowed; rescanning {}", root.string());
    watch_tree(root, true);
  }

  // The root folder was deleted or moved away (a sync tool or a restore replacing it): every
  // watch is dropped, since the folders left under a moved root are no longer the tree's,
  // and the reader looks for the folder to come back at the same path.
  void lose_root() {
    for (const auto& [wd, folder] : folders) ::inotify_rm_watch(inotify_fd.get(), wd);
    // Events still queued for the dropped watches find no entry here any more, and handle skips
    // them.
    folders.clear();
    // This value makes read_events poll with a time limit and look for the root.
    root_wd = -1;
    log::module_logger("quillmere::notify")
        ->warn("the watched folder {} is gone; watching resumes once it is back", root.string());
  }

  // Watches the root again once it is a folder again, reporting every file in it.
  void watch_returned_root() {
    std::error_code ec;
    if (!fs::is_directory(fs::status(root, ec))) return;
    std::string failure;
    if (!watch_tree(root, true, &failure)) {
      // The attempt is repeated at each poll, but std::exchange lets only the first failure
      // through. Success clears the flag, so a later loss can be reported again.
      if (!std::exchange(return_failure_reported, true))
        note_error(fmt::format("the watched folder {} is back but cannot be watched: {}",
                               root.string(), failure));
      return;
    }
    return_failure_reported = false;
    log::module_logger("quillmere::notify")
        ->info("the watched folder {} is back; watching it again and rescanning", root.string());
  }

  void read_events() {
    // The buffer is read as inotify_event records, so it needs their alignment.
    alignas(inotify_event) char buffer[64 * 1024];
    while (true) {
      pollfd fds[2] = {{inotify_fd.get(), POLLIN, 0}, {wake_fd.get(), POLLIN, 0}};
      // While the root is watched, poll waits without limit; otherwise it returns after 250 ms at
      // the latest.
      const int timeout_ms = root_wd < 0 ? static_cast<int>(kRootReturnPoll.count()) : -1;
      int ready = ::poll(fds, 2, timeout_ms);
      if (ready < 0) {
        if (errno == EINTR) continue;
        // The reader ends here, but the timer thread goes on and hands this error to the handler.
        note_error(fmt::format("poll failed: {}", std::strerror(errno)));
        return;
      }
      // The stop signal is looked at before any events, so a busy tree cannot delay the end.
      if (fds[1].revents) return;
      // This comes before the test for `ready == 0`, because the timeout is what usually triggers
      // the search for the root.
      if (root_wd < 0) watch_returned_root();
      if (ready == 0) continue;
      ssize_t n = ::read(inotify_fd.get(), buffer, sizeof buffer);
      if (n < 0) {
        // The descriptor does not block, so EAGAIN only means that there is nothing to read now.
        if (errno == EINTR || errno == EAGAIN) continue;
        note_error(fmt::format("reading file-system events failed: {}", std::strerror(errno)));
        return;
      }
      for (char* p = buffer; p < buffer + n;) {
        auto* event = reinterpret_cast<inotify_event*>(p);
        // Records differ in length: the fixed part is 16 bytes, so one with `len` 16 moves `p` by
        // 32.
        p += sizeof(inotify_event) + event->len;
        handle(*event);
      }
    }
  }

  void handle(const inotify_event& event) {
    // An overflow event belongs to no watch, so it must be handled before the descriptor is looked
    // up.
    if (event.mask & IN_Q_OVERFLOW) {
      rescan();
      return;
    }
    auto folder = folders.find(event.wd);
    if (folder == folders.end()) return;
    // Tested before the general cases below, which would only erase the root's entry or ignore the
    // event and never start the search for its return.
    if (event.wd == root_wd && (event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF))) {
      lose_root();
      return;
    }
    // The kernel has dropped this watch, so its descriptor must not be mapped to a path any
    // longer.
    if (event.mask & IN_IGNORED) {
      folders.erase(folder);
      return;
    }
    if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) return;
    fs::path path = event.len ? folder->second / event.name : folder->second;
    if (event.mask & IN_ISDIR) {
      // Files may have been put into a new folder before its watch existed, so the walk reports
      // what it finds. Folders themselves are never noted.
      if ((event.mask & (IN_CREATE | IN_MOVED_TO)) && enter(path)) watch_tree(path, true);
      return;
    }
    // A rename inside the tree arrives as two events, so the old path is noted as Remove and the
    // new one as Create.
    ChangeKind kind = (event.mask & (IN_DELETE | IN_MOVED_FROM)) ? ChangeKind::Remove
                      : (event.mask & (IN_CREATE | IN_MOVED_TO)) ? ChangeKind::Create
                                                                 : ChangeKind::Modify;
    note(path, kind);
  }

  void run_timer() {
    std::unique_lock lock(mutex);
    while (!stopping) {
      // Wakes once per tick, or early when stopping.
      wake.wait_for(lock, tick, [&] { return stopping; });
      // Changes still waiting at this point are dropped, not delivered.
      if (stopping) break;
      std::vector<std::string> due_errors = std::exchange(errors, {});
      std::vector<std::pair<uint64_t, DebouncedEvent>> due;
      Clock::time_point now = Clock::now();
      for (auto it = pending.begin(); it != pending.end();) {
        // With a timeout of 500 ms, a path noted at 0 and at 300 ms is due from 800 ms on and goes
        // out at the first tick after that.
        if (now - it->second.last >= timeout) {
          due.push_back({it->second.order, DebouncedEvent{it->second.kind, {it->first}}});
          it = pending.erase(it);
        } else {
          ++it;
        }
      }
      if (due.empty() && due_errors.empty()) continue;
      // The map yields entries sorted by path; sorting by rank restores the order in which they
      // were first noted.
      std::sort(due.begin(), due.end(),
                [](const auto& a, const auto& b) { return a.first < b.first; });
      // The handler runs without the lock, so the reader can go on noting changes while it works.
      lock.unlock();
      if (!due_errors.empty()) handler(DebouncedBatch(std::move(due_errors)));
      if (!due.empty()) {
        std::vector<DebouncedEvent> events;
        for (auto& [order, event] : due) events.push_back(std::move(event));
        handler(DebouncedBatch(std::move(events)));
      }
      lock.lock();
    }
  }
};

namespace {

Error start_failed(std::string_view reason) {
  return Error::config(fmt::format("could not start the file watcher: {}", reason));
}

Error watch_failed(const fs::path& root, std::string_view reason) {
  return Error::config(fmt::format("could not watch directory {}: {}", display_path(root), reason));
}

}  // namespace

Result<std::unique_ptr<Debouncer>> Debouncer::start(const fs::path& root,
                                                    std::chrono::milliseconds timeout,
                                                    std::chrono::milliseconds tick, Handler handler,
                                                    FolderFilter enter) {
  // A path is looked at only once per tick, so a longer tick would outweigh the timeout.
  if (tick > timeout) {
    return fail(
        start_failed(fmt::format("the tick ({} ms) must not be longer than the timeout ({} ms)",
                                 tick.count(), timeout.count())));
  }
  if (auto fault = files::path_text_fault("the watched folder", root.native()))
    return fail(watch_failed(root, *fault));
  auto state = std::make_shared<State>();
  state->root = root;
  state->timeout = timeout;
  state->tick = tick;
  state->handler = std::move(handler);
  state->enter = std::move(enter);
  state->inotify_fd = files::Fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (state->inotify_fd.get() < 0) return fail(start_failed(std::strerror(errno)));
  state->wake_fd = files::Fd(::eventfd(0, EFD_CLOEXEC));
  if (state->wake_fd.get() < 0) return fail(start_failed(std::strerror(errno)));
  std::string failure;
  // The first walk reports no files, so those already present are not announced. It runs before
  // the threads start, and the watches are in place when start returns.
  if (!state->watch_tree(root, false, &failure)) return fail(watch_failed(root, failure));
  // Both threads hold a plain pointer to the state, which stays valid because the destructor joins
  // them before releasing it.
  state->reader = std::thread([s = state.get()] { s->read_events(); });
  state->timer = std::thread([s = state.get()] { s->run_timer(); });
  return std::unique_ptr<Debouncer>(new Debouncer(state));
}

// Stops and joins both threads, waiting for a handler call in progress. It must not run inside the
// handler, since the timer thread would then join itself.
Debouncer::~Debouncer() {
  uint64_t one = 1;
  // Makes `wake_fd` readable, which ends the reader's poll even when it waits without limit.
  [[maybe_unused]] ssize_t ignored = ::write(state_->wake_fd.get(), &one, sizeof one);
  {
    // Setting the flag under the mutex keeps the timer from missing the notification between
    // testing the flag and going to sleep.
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_all();
  if (state_->reader.joinable()) state_->reader.join();
  if (state_->timer.joinable()) state_->timer.join();
}

}  // namespace quillmere::notify
