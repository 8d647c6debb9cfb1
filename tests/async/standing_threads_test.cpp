/*
 * Runs tasks that return their thread's id and compares the ids and thread_count() to show when
 * threads are added and when they are reused. A latch forces two tasks to overlap; later tasks run
 * one at a time.
 */
#include "async/standing_threads.hpp"

#include <gtest/gtest.h>

#include <latch>
#include <stdexcept>
#include <thread>

namespace quillmere::async {
namespace {

TEST(StandingThreads, TasksRunSideBySideAndTheirThreadsServeLaterTasks) {
  StandingThreads threads;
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
    // Waiting for each result before the next run leaves at most one task active, so the two
    // existing threads are enough.
    const std::thread::id ran_on = threads.run([] { return std::this_thread::get_id(); }).get();
    EXPECT_NE(ran_on, std::this_thread::get_id());
  }
  EXPECT_EQ(threads.thread_count(), 2u);
}

TEST(StandingThreads, WhatATaskThrowsReachesItsCaller) {
  StandingThreads threads;
  // The return type is spelled out because a body that only throws would be deduced as void.
  auto failing = threads.run([]() -> int { throw std::runtime_error("no luck"); });
  EXPECT_THROW(failing.get(), std::runtime_error);
  // The same object must still serve tasks after one has thrown.
  EXPECT_EQ(threads.run([] { return 7; }).get(), 7);
}

}  // namespace
}  // namespace quillmere::async
