// DbPool: the shared, reference-counted pool of connections to one database file.
// Copies share one pool; the connections close when the last copy and the last
// borrowed connection are gone.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "error.hpp"
#include "storage/sqlite/connection.hpp"

namespace quillmere::storage::sqlite {

struct PoolOptions {
  std::size_t max_connections = 4;
  // How long a caller waits for a free connection before failing.
  std::chrono::milliseconds acquire_timeout = std::chrono::seconds(30);
  // An unused connection is closed after this long.
  std::chrono::milliseconds idle_timeout = std::chrono::minutes(10);
  // Every connection is replaced after this long, used or not.
  std::chrono::milliseconds max_lifetime = std::chrono::minutes(30);
};

// Opens one new connection with all its settings applied.
using ConnectionOpener = std::function<Result<Connection>()>;

namespace detail {
class PoolState;
struct PooledSlot;
}  // namespace detail

// A connection borrowed from the pool; it goes back when this object is destroyed.
// An unfinished transaction is rolled back first.
class PooledConnection {
 public:
  PooledConnection(std::shared_ptr<detail::PoolState> pool,
                   std::unique_ptr<detail::PooledSlot> slot);
  PooledConnection(PooledConnection&&) noexcept;
  PooledConnection& operator=(PooledConnection&&) noexcept;
  ~PooledConnection();

  Connection& operator*() const;
  Connection* operator->() const { return &**this; }

 private:
  void give_back();

  std::shared_ptr<detail::PoolState> pool_;
  std::unique_ptr<detail::PooledSlot> slot_;
};

class DbPool {
 public:
  // Opens the first connection at once, so that an unusable database fails here; the
  // others are opened on demand.
  static Result<DbPool> open(ConnectionOpener opener, PoolOptions options = {});

  // Waits, in arrival order with other callers, for a connection; each one is checked
  // (age, idleness, a round trip) before it is handed out and replaced when it fails.
  // Fails with Storage after `acquire_timeout`.
  Result<PooledConnection> acquire() const;
  // A connection without waiting: an idle one, or a new one while fewer than the maximum are
  // open; none when every connection is borrowed or callers are waiting for one.
  Result<std::optional<PooledConnection>> try_acquire() const;

  // Connections currently open (borrowed or idle).
  std::size_t size() const;
  std::size_t idle_count() const;
  // Callers queued in acquire() for a connection.
  std::size_t waiting() const;

 private:
  explicit DbPool(std::shared_ptr<detail::PoolState> state) : state_(std::move(state)) {}

  std::shared_ptr<detail::PoolState> state_;
};

}  // namespace quillmere::storage::sqlite
