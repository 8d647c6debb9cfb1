/*
 * Exercises a shared mutex that admits waiting threads in arrival order, through the standard lock
 * guards. The order test starts its threads one at a time and polls waiting() before the next
 * step, so the queue's order is known before the held lock is released. The stress test counts who
 * is inside under a separate mutex, so that it can notice a writer sharing the lock with anyone
 * else.
 */
#include "async/fifo_shared_mutex.hpp"

#include "support/eventually.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillmere::async {
namespace {

// Collects entries from several threads under its own mutex. Reading returns a copy, so the test
// can inspect the list while threads may still add to it.
class Journal {
 public:
  void add(std::string entry) {
    std::lock_guard guard(mutex_);
    entries_.push_back(std::move(entry));
  }
  std::vector<std::string> entries() {
    std::lock_guard guard(mutex_);
    return entries_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> entries_;
};

TEST(FifoSharedMutex, ReadersShareTheLock) {
  FifoSharedMutex lock;
  std::shared_lock first(lock);
  bool second_entered = false;
  std::jthread reader([&] {
    std::shared_lock second(lock);
    second_entered = true;
  });
  // The first guard is still held here, so this join returns only if two readers can hold the lock
  // together.
  reader.join();
  EXPECT_TRUE(second_entered);
}

// A reader that arrives after a waiting writer must not overtake it, and a writer waits
// until every reader that came before it has left.
TEST(FifoSharedMutex, WaitersAreServedInArrivalOrder) {
  FifoSharedMutex lock;
  Journal journal;
  std::shared_lock holding(lock);

  std::jthread writer([&] {
    std::unique_lock guard(lock);
    journal.add("writer");
    // A second entry under the same hold would expose a reader that got in before the writer left.
    journal.add("writer done");
  });
  // Without this wait the late reader might queue first, and the expected order would no longer be
  // certain.
  ASSERT_TRUE(testing::eventually([&] { return lock.waiting() == 1; }));
  std::jthread late_reader([&] {
    std::shared_lock guard(lock);
    journal.add("late reader");
  });
  ASSERT_TRUE(testing::eventually([&] { return lock.waiting() == 2; }));
  EXPECT_TRUE(journal.entries().empty()) << "nobody may enter while the first reader holds it";

  holding.unlock();
  writer.join();
  late_reader.join();
  EXPECT_EQ(journal.entries(), (std::vector<std::string>{"writer", "writer done", "late reader"}));
}

TEST(FifoSharedMutex, ManyThreadsKeepWritersExclusive) {
  FifoSharedMutex lock;
  int readers_inside = 0;
  int writers_inside = 0;
  bool overlap = false;
  std::mutex counters;
  std::vector<std::jthread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Each thread writes in 40 of its 200 rounds, shifted by its number: thread 0 at rounds 0,
        // 5, 10, thread 1 at 4, 9, 14.
        if ((i + t) % 5 == 0) {
          std::unique_lock guard(lock);
          {
            std::lock_guard c(counters);
            if (readers_inside || writers_inside) overlap = true;
            ++writers_inside;
          }
          std::this_thread::yield();
          // Declared after the lock's guard and so destroyed before it: the count drops while the
          // lock is still held.
          std::lock_guard c(counters);
          --writers_inside;
        } else {
          std::shared_lock guard(lock);
          {
            std::lock_guard c(counters);
            if (writers_inside) overlap = true;
            ++readers_inside;
          }
          std::this_thread::yield();
          std::lock_guard c(counters);
          --readers_inside;
        }
      }
    });
  }
  // Destroying the jthreads joins them, so overlap is read after the last write to it.
  threads.clear();
  EXPECT_FALSE(overlap);
}

}  // namespace
}  // namespace quillmere::async
