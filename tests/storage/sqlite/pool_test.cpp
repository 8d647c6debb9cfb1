/*
 * Runs DbPool against a real SQLite file in a temporary directory and checks how many connections
 * it opens, how long it waits, whom it serves first, when it drops a connection and in what state
 * one comes back. The fixture gives the pool a factory lambda that bumps a counter before opening,
 * so tests tell reuse from a fresh open by that counter. Leases sit in vectors, optionals or inner
 * scopes, and destroying one returns its connection. The factory captures the fixture, so a pool
 * from make_pool must not outlive it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "fixture.hpp"
#include "support/eventually.hpp"

namespace quillmere::storage::sqlite::test {
namespace {

using namespace std::chrono_literals;

class PoolTest : public ::testing::Test {
 protected:
  DbPool make_pool(PoolOptions options) {
    auto path = dir_ / "p.sqlite";
    return ok(DbPool::open(
        [this, path]() -> Result<Connection> {
          ++opened_;
          return Connection::open(path, OpenMode::ReadWriteCreate, 5s);
        },
        options));
  }

  testing::TempDir dir_;
  std::atomic<int> opened_ = 0;
};

TEST_F(PoolTest, OpensTheFirstConnectionAtOnceAndAnUnusableOneFailsTheOpen) {
  auto pool = make_pool({});
  EXPECT_EQ(opened_, 1);
  EXPECT_EQ(pool.size(), 1u);

  auto broken = DbPool::open([]() -> Result<Connection> { return fail(Error::storage("nope")); });
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().to_string(), "Storage error: nope");
}

TEST_F(PoolTest, NeverMoreThanFourAndTimesOutWhenAllAreBusy) {
  auto pool = make_pool({.acquire_timeout = 100ms});
  std::vector<PooledConnection> held;
  // The first acquire takes the connection that open() already made, so four leases bring the
  // counter to 4, not 5.
  for (int i = 0; i < 4; ++i) held.push_back(ok(pool.acquire()));
  EXPECT_EQ(pool.size(), 4u);
  auto fifth = pool.acquire();
  ASSERT_FALSE(fifth);
  EXPECT_EQ(fifth.error().kind(), ErrorKind::Storage);
  EXPECT_NE(fifth.error().message().find("timed out"), std::string::npos);
  held.pop_back();
  EXPECT_TRUE(pool.acquire());  // the returned connection is reused
  EXPECT_EQ(opened_, 4);
}

TEST_F(PoolTest, TakingWithoutWaitingGetsAFreeConnectionOrNone) {
  auto pool = make_pool({.max_connections = 2});
  std::vector<PooledConnection> held;
  for (int i = 0; i < 2; ++i) {
    auto taken = ok(pool.try_acquire());
    ASSERT_TRUE(taken);
    held.push_back(std::move(*taken));
  }
  EXPECT_EQ(opened_, 2);
  // The call itself succeeds and the optional inside is empty: an exhausted pool is no error here,
  // unlike a timed-out acquire().
  EXPECT_FALSE(ok(pool.try_acquire()));
  held.pop_back();
  EXPECT_TRUE(ok(pool.try_acquire()));  // the returned connection, not a new one
  EXPECT_EQ(opened_, 2);
}

TEST_F(PoolTest, WaitersAreServedInArrivalOrder) {
  auto pool = make_pool({.max_connections = 1});
  std::optional<PooledConnection> held = ok(pool.acquire());
  std::mutex mutex;
  std::vector<int> served;
  std::vector<std::jthread> waiters;
  for (int id = 0; id < 3; ++id) {
    waiters.emplace_back([&, id] {
      // The lease is declared before the lock and so destroyed after it. The single connection
      // goes back only once the id is recorded, which makes `served` match the hand-out order.
      auto lease = pool.acquire();
      std::lock_guard lock(mutex);
      served.push_back(lease ? id : -1);
    });
    // Each waiter is in the queue before the next one starts.
    ASSERT_TRUE(testing::eventually([&] { return pool.waiting() == std::size_t(id) + 1; }));
  }
  held.reset();
  // Destroying the jthreads joins them, so `served` can be read below without the mutex.
  waiters.clear();
  EXPECT_EQ(served, (std::vector<int>{0, 1, 2}));
}

TEST_F(PoolTest, IdleConnectionsAreClosedAndOldOnesReplaced) {
  auto idle = make_pool({.idle_timeout = 30ms});
  { auto a = ok(idle.acquire()), b = ok(idle.acquire()); }
  EXPECT_TRUE(testing::eventually([&] { return idle.size() == 0; }));
  EXPECT_TRUE(idle.acquire());

  // The idle pool counted its opens too; from zero, the aging pool adds one at open and one for
  // the replacement.
  opened_ = 0;
  auto aging = make_pool({.max_lifetime = 30ms});
  std::this_thread::sleep_for(60ms);
  { auto lease = ok(aging.acquire()); }
  EXPECT_EQ(opened_, 2);  // the expired first connection was replaced before hand-out
}

TEST_F(PoolTest, AnUnfinishedTransactionIsRolledBackOnReturn) {
  // With a limit of one, the second lease cannot pass the test by being another connection open
  // beside the first.
  auto pool = make_pool({.max_connections = 1});
  exec(pool, "CREATE TABLE t (x INTEGER)");
  {
    auto lease = ok(pool.acquire());
    ok(lease->execute_script("BEGIN; INSERT INTO t VALUES (1);"));
  }
  auto lease = ok(pool.acquire());
  EXPECT_FALSE(lease->in_transaction());
  EXPECT_EQ(ok(fetch_count(*lease, "SELECT COUNT(*) FROM t")), 0);
}

}  // namespace
}  // namespace quillmere::storage::sqlite::test
