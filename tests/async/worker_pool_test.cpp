/*
 * Covers a pool that starts workers on demand up to an optional bound, lets idle ones end, and
 * drains its queue on shutdown. Latches hold tasks in place so that thread counts can be checked
 * at known moments, and futures or the pool's destruction mark when results may be read.
 */
#include "async/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <stdexcept>
#include <thread>

#include "support/eventually.hpp"

namespace quillmere::async {
namespace {

TEST(WorkerPool, TasksRunSideBySideAndTheirThreadsServeLaterTasks) {
  WorkerPool threads;
  // Each task waits for the other: they finish only if both run at once.
  std::latch both_started(2);
  auto first = threads.run([&] {
    both_started.arrive_and_wait();
    return std::this_thread::get_id();
  });
  auto second = threads.run([&] {
    both_started.arrive_and_wait();
    return std::this_thread::get_id();
  });
  const std::thread::id first_thread = first.get();
  EXPECT_NE(first_thread, second.get());
  EXPECT_EQ(threads.thread_count(), 2u);

  for (int i = 0; i < 5; ++i) {
    // Each task is finished before the next is submitted, so five more tasks need no third worker.
    const std::thread::id ran_on = threads.run([] { return std::this_thread::get_id(); }).get();
    EXPECT_NE(ran_on, std::this_thread::get_id());
  }
  EXPECT_EQ(threads.thread_count(), 2u);
}

TEST(WorkerPool, WhatATaskThrowsReachesItsCaller) {
  WorkerPool threads;
  // The explicit int makes the future carry a value type; the exception is stored in it and
  // rethrown by get().
  auto failing = threads.run([]() -> int { throw std::runtime_error("no luck"); });
  EXPECT_THROW(failing.get(), std::runtime_error);
  EXPECT_EQ(threads.run([] { return 7; }).get(), 7);
}

TEST(WorkerPool, PastItsBoundATaskWaitsForAFreeWorker) {
  WorkerPool pool({.max_workers = 2});
  std::latch release(1);
  auto first = pool.run([&] { release.wait(); });
  auto second = pool.run([&] { release.wait(); });
  std::atomic<bool> third_ran{false};
  auto third = pool.run([&] { third_ran = true; });
  // Both workers are held by the first two tasks, so the third cannot have run.
  EXPECT_EQ(pool.thread_count(), 2u);
  EXPECT_FALSE(third_ran);
  // Opens the latch for both blocked tasks at once; waiting on the third before this would never
  // return.
  release.count_down();
  third.get();
  EXPECT_TRUE(third_ran);
  EXPECT_EQ(pool.thread_count(), 2u);
}

TEST(WorkerPool, IdleWorkersEndAndANewTaskStartsOneAgain) {
  WorkerPool pool({.idle_lifetime = std::chrono::milliseconds(20)});
  // The latch keeps the first task busy until the second has started, so two workers have to exist
  // before the idle period begins.
  std::latch both_started(2);
  auto first = pool.run([&] { both_started.arrive_and_wait(); });
  auto second = pool.run([&] { both_started.arrive_and_wait(); });
  first.get();
  second.get();
  // Polled because the workers end on their own some time after the 20 ms lifetime, not at a fixed
  // moment.
  EXPECT_TRUE(testing::eventually([&] { return pool.thread_count() == 0; }));
  EXPECT_EQ(pool.run([] { return 7; }).get(), 7);
}

TEST(WorkerPool, ShuttingDownRunsTheTasksStillWaiting) {
  std::atomic<int> ran{0};
  {
    WorkerPool pool({.max_workers = 1});
    // With one worker the posts can come faster than they are run, so a backlog is likely when
    // shut_down() is called.
    for (int i = 0; i < 50; ++i) pool.post([&] { ++ran; });
    pool.shut_down();
    // Read straight after shut_down(), so that call must return only once the queue is empty.
    EXPECT_EQ(ran, 50);
    EXPECT_EQ(pool.thread_count(), 0u);
    // A task posted afterwards still runs, on a worker that then ends with the pool.
    EXPECT_EQ(pool.run([] { return 7; }).get(), 7);
    // Nothing waits for these 50 tasks explicitly: the destructor at the end of the scope has to
    // finish them to bring the total to 100.
    for (int i = 0; i < 50; ++i) pool.post([&] { ++ran; });
  }
  EXPECT_EQ(ran, 100);
}

}  // namespace
}  // namespace quillmere::async
