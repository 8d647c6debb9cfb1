/*
 * Shares a bounded set of database connections between threads. A borrower takes an idle
 * connection, opens a new one while there is room, or queues as a Waiter until a returned or
 * closed connection serves it; the PooledConnection it receives gives the slot back on
 * destruction. The mutex guards only the idle list, the queue and the count, while opening,
 * pinging, rolling back and closing run without it. `open_` also counts places reserved for
 * connections still being opened, so a reserved place must end in a connection or in
 * release_count(). A background thread closes idle connections that have expired.
 */
#include "storage/sqlite/pool.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

#include "async/mutex.hpp"

namespace quillmere::storage::sqlite {

using Clock = std::chrono::steady_clock;

namespace detail {

struct PooledSlot {
  Connection connection;
  Clock::time_point created;
  Clock::time_point idle_since;
};

class PoolState {
 public:
  PoolState(ConnectionOpener opener, PoolOptions options)
      : opener_(std::move(opener)), options_(options) {}

  // Starts the thread that closes connections left idle too long.
  void start_reaper() {
    // The thread holds a plain `this`, so it does not keep the pool alive; destroying `reaper_`
    // stops and joins it.
    reaper_ = std::jthread([this](std::stop_token stop) { reap_until(stop); });
  }

  // Opens a connection for a slot the caller has already counted in `open_`.
  Result<std::unique_ptr<PooledSlot>> open_counted() EXCLUDES(mutex_) {
    // Runs without the mutex, so several threads may be inside the opener at once.
    auto connection = opener_();
    if (!connection) {
      // Without this, each failed opening would shrink the pool for good.
      release_count();
      return fail(connection.error());
    }
    auto now = Clock::now();
    return std::make_unique<PooledSlot>(PooledSlot{std::move(*connection), now, now});
  }

  // An idle connection, or a null one counted in `open_` for the caller to open while fewer
  // than the maximum are open; none when all are borrowed or callers are waiting.
  std::optional<std::unique_ptr<PooledSlot>> take_without_waiting() REQUIRES(mutex_) {
    // Newcomers must not overtake the queue.
    if (!waiters_.empty()) return std::nullopt;
    if (!idle_.empty()) {
      // The most recently returned connection is reused first, so surplus ones stay untouched at
      // the front and reach the idle timeout.
      auto slot = std::move(idle_.back());
      idle_.pop_back();
      return slot;
    }
    if (open_ < options_.max_connections) {
      ++open_;
      return std::unique_ptr<PooledSlot>();
    }
    return std::nullopt;
  }

  // What take_without_waiting() took, ready for use: the idle connection checked, or a new
  // one opened.
  Result<std::unique_ptr<PooledSlot>> hand_out(std::unique_ptr<PooledSlot> taken) EXCLUDES(mutex_) {
    if (taken) return checked(std::move(taken));
    return open_counted();
  }

  std::optional<Result<std::unique_ptr<PooledSlot>>> try_acquire() EXCLUDES(mutex_) {
    std::optional<std::unique_ptr<PooledSlot>> taken;
    {
      async::MutexLock lock(mutex_);
      taken = take_without_waiting();
    }
    if (!taken) return std::nullopt;
    return hand_out(std::move(*taken));
  }

  Result<std::unique_ptr<PooledSlot>> acquire() EXCLUDES(mutex_) {
    auto deadline = Clock::now() + options_.acquire_timeout;
    async::MutexLock lock(mutex_);
    if (auto taken = take_without_waiting()) {
      lock.unlock();
      return hand_out(std::move(*taken));
    }
    Waiter waiter;
    waiters_.push_back(&waiter);
    // The predicate is checked once more at the deadline, so a connection handed over at the last
    // moment is used, not lost.
    bool served = waiter.cv.wait_until(lock.native(), deadline, [&] { return waiter.served(); });
    if (!served) {
      // The queue points into this stack frame, so the entry must go before returning. A served
      // waiter was already removed by whoever served it.
      std::erase(waiters_, &waiter);
      return fail(Error::storage(fmt::format(
          "timed out after {} s waiting for a free database connection (all {} are busy); "
          "try again when the running operation has finished",
          std::chrono::duration_cast<std::chrono::seconds>(options_.acquire_timeout).count(),
          options_.max_connections)));
    }
    lock.unlock();
    // `handed` is null when the waiter was given only a place; hand_out() then opens the
    // connection.
    return hand_out(std::move(waiter.handed));
  }

  void give_back(std::unique_ptr<PooledSlot> slot) EXCLUDES(mutex_) {
    bool keep = true;
    // The next borrower must not inherit an open transaction, so a connection that cannot leave it
    // is closed.
    if (slot->connection.in_transaction()) {
      keep = slot->connection.execute_script("ROLLBACK").has_value() &&
             !slot->connection.in_transaction();
    }
    auto now = Clock::now();
    keep = keep && now - slot->created < options_.max_lifetime;
    if (!keep) {
      // Closed before its place is given up, so a waiter opens the replacement only once this one
      // is gone.
      slot.reset();
      release_count();
      return;
    }
    slot->idle_since = now;
    async::MutexLock lock(mutex_);
    if (!waiters_.empty()) {
      Waiter* next = waiters_.front();
      waiters_.pop_front();
      next->handed = std::move(slot);
      // Notified under the mutex: the waiter owns the condition variable and could otherwise
      // return and destroy it during this call.
      next->cv.notify_one();
      return;
    }
    idle_.push_back(std::move(slot));
  }

  std::size_t size() const EXCLUDES(mutex_) {
    async::MutexLock lock(mutex_);
    return open_;
  }

  std::size_t idle_count() const EXCLUDES(mutex_) {
    async::MutexLock lock(mutex_);
    return idle_.size();
  }

  std::size_t waiting() const EXCLUDES(mutex_) {
    async::MutexLock lock(mutex_);
    return waiters_.size();
  }

 private:
  // Lives on the stack of acquire(). It is served either with a connection or with a place to open
  // one, set under the mutex.
  struct Waiter {
    std::condition_variable cv;
    std::unique_ptr<PooledSlot> handed;
    bool may_open = false;
    bool served() const { return handed != nullptr || may_open; }
  };

  bool expired(const PooledSlot& slot, Clock::time_point now) const {
    return now - slot.created >= options_.max_lifetime ||
           now - slot.idle_since >= options_.idle_timeout;
  }

  // The check before hand-out: a connection that is too old, idle too long, stuck in a
  // transaction or not answering is replaced by a fresh one.
  Result<std::unique_ptr<PooledSlot>> checked(std::unique_ptr<PooledSlot> slot) EXCLUDES(mutex_) {
    if (!expired(*slot, Clock::now()) && !slot->connection.in_transaction() &&
        slot->connection.ping()) {
      return slot;
    }
    // The place stays counted in `open_` and passes to the replacement.
    slot.reset();
    return open_counted();
  }

  // One connection fewer: its place goes to the first waiter, who opens a new one.
  void release_count() EXCLUDES(mutex_) {
    async::MutexLock lock(mutex_);
    --open_;
    if (!waiters_.empty()) {
      Waiter* next = waiters_.front();
      waiters_.pop_front();
      // Counted again on the waiter's behalf: with 4 of 4 open the count goes to 3 and back to 4,
      // so no newcomer can take the place. If the waiter's opening fails, it comes through here
      // too and the place moves to the next in line.
      ++open_;
      next->may_open = true;
      next->cv.notify_one();
    }
  }

  void reap_until(std::stop_token stop) EXCLUDES(mutex_) {
    // A quarter of the shorter limit, kept between 10 ms and 60 s: the default 10 and 30 minutes
    // give 150 s, cut to 60 s.
    auto period = std::clamp<std::chrono::milliseconds>(
        std::min(options_.idle_timeout, options_.max_lifetime) / 4, std::chrono::milliseconds(10),
        std::chrono::seconds(60));
    async::MutexLock lock(mutex_);
    while (!stop.stop_requested()) {
      // The false predicate makes this a sleep that ends only after the period or on a stop
      // request.
      reaper_cv_.wait_for(lock.native(), stop, period, [] { return false; });
      auto now = Clock::now();
      std::deque<std::unique_ptr<PooledSlot>> closing;
      for (auto it = idle_.begin(); it != idle_.end();) {
        if (expired(**it, now)) {
          closing.push_back(std::move(*it));
          it = idle_.erase(it);
          // No waiter needs waking: callers queue only when `idle_` is empty and returned
          // connections go to the queue first, so the two are never filled together.
          --open_;
        } else {
          ++it;
        }
      }
      lock.unlock();
      // Closing happens outside the mutex so that borrowers are not held up.
      closing.clear();
      lock.lock();
    }
  }

  ConnectionOpener opener_;
  PoolOptions options_;
  mutable async::Mutex mutex_;
  std::deque<std::unique_ptr<PooledSlot>> idle_ GUARDED_BY(mutex_);
  std::deque<Waiter*> waiters_ GUARDED_BY(mutex_);
  std::size_t open_ GUARDED_BY(mutex_) = 0;
  // Waiting with a stop token needs the `_any` variant.
  std::condition_variable_any reaper_cv_;
  std::jthread reaper_;  // last: stopped and joined before the members it uses go away
};

}  // namespace detail

// ---- PooledConnection ----

PooledConnection::PooledConnection(std::shared_ptr<detail::PoolState> pool,
                                   std::unique_ptr<detail::PooledSlot> slot)
    : pool_(std::move(pool)), slot_(std::move(slot)) {}

// The moved-from object is left without a slot, so its destructor gives nothing back.
PooledConnection::PooledConnection(PooledConnection&&) noexcept = default;

PooledConnection& PooledConnection::operator=(PooledConnection&& other) noexcept {
  if (this != &other) {
    // The current connection must return to its own pool before `pool_` is replaced.
    give_back();
    pool_ = std::move(other.pool_);
    slot_ = std::move(other.slot_);
  }
  return *this;
}

PooledConnection::~PooledConnection() {
  give_back();
}

void PooledConnection::give_back() {
  if (slot_) pool_->give_back(std::move(slot_));
}

// Must not be used on a moved-from object, which has no slot.
Connection& PooledConnection::operator*() const {
  return slot_->connection;
}

// ---- DbPool ----

Result<DbPool> DbPool::open(ConnectionOpener opener, PoolOptions options) {
  auto state = std::make_shared<detail::PoolState>(std::move(opener), options);
  auto first = state->acquire();
  if (!first) return fail(first.error());
  // The first connection waits in the idle list for the first borrower. The reaper starts only
  // now, so a failed open never starts a thread.
  state->give_back(std::move(*first));
  state->start_reaper();
  return DbPool(std::move(state));
}

Result<PooledConnection> DbPool::acquire() const {
  auto slot = state_->acquire();
  if (!slot) return fail(slot.error());
  return PooledConnection(state_, std::move(*slot));
}

Result<std::optional<PooledConnection>> DbPool::try_acquire() const {
  auto slot = state_->try_acquire();
  // An empty outer optional means nothing was free; a failed Result inside it means that opening a
  // connection failed.
  if (!slot) return std::optional<PooledConnection>{};
  if (!*slot) return fail(slot->error());
  return std::optional<PooledConnection>(PooledConnection(state_, std::move(**slot)));
}

std::size_t DbPool::size() const {
  return state_->size();
}
std::size_t DbPool::idle_count() const {
  return state_->idle_count();
}
std::size_t DbPool::waiting() const {
  return state_->waiting();
}

}  // namespace quillmere::storage::sqlite
