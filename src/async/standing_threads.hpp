// Runs tasks beside the caller on threads that outlive them, so that what a thread keeps
// from one task to the next (thread-local buffers, its OpenMP team) is made once, not per
// task. A task starts at once: on an idle thread, or on a new one while all are busy.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace quillmere::async {

// A task started by StandingThreads::run. Leaving it unread still waits for the task, so
// that what the task refers to outlives it even when the caller returns early or throws.
template <class Value>
class Running {
 public:
  explicit Running(std::future<Value> result) : result_(std::move(result)) {}
  Running(Running&&) noexcept = default;
  Running& operator=(Running&&) = delete;
  ~Running() {
    if (result_.valid()) result_.wait();
  }

  // The task's result, or what it threw; once.
  Value get() { return result_.get(); }

 private:
  std::future<Value> result_;
};

class StandingThreads {
 public:
  StandingThreads() = default;
  StandingThreads(const StandingThreads&) = delete;
  StandingThreads& operator=(const StandingThreads&) = delete;
  // Waits for the running tasks, then ends the threads.
  ~StandingThreads();

  // The process's shared set, kept until the process ends.
  static StandingThreads& shared();

  // Starts `task` on one of the threads.
  template <class Task>
  auto run(Task task) -> Running<std::invoke_result_t<Task&>> {
    std::packaged_task<std::invoke_result_t<Task&>()> packaged(std::move(task));
    Running<std::invoke_result_t<Task&>> running(packaged.get_future());
    start(std::move_only_function<void()>(std::move(packaged)));
    return running;
  }

  // Threads made so far: at most the number of tasks that ever ran at one time.
  size_t thread_count() const;

 private:
  void start(std::move_only_function<void()> task);
  void serve(size_t slot);

  struct Slot {
    std::move_only_function<void()> task;
    bool busy = false;
  };

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::unique_ptr<Slot>> slots_;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
};

}  // namespace quillmere::async
