// Runs tasks beside the caller on worker threads that outlive them. A task never waits for
// another to free a worker: when every worker is busy a new one starts, up to a bound that
// the pool may set, past which tasks wait in line for the next free worker.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <limits>
#include <type_traits>
#include <utility>

#include "async/mutex.hpp"
#include "async/thread_annotations.hpp"

namespace quillmere::async {

// A task started by WorkerPool::run. Leaving it unread still waits for the task, so that
// what the task refers to outlives it even when the caller returns early or throws.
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

struct WorkerPoolOptions {
  // Workers at most; a task posted while this many are busy waits for one of them.
  size_t max_workers = std::numeric_limits<size_t>::max();
  // A worker without a task for this long ends; zero keeps every worker until the pool ends.
  std::chrono::milliseconds idle_lifetime{0};
  // Runs first on each new worker thread.
  std::function<void()> on_worker_start = nullptr;
};

class WorkerPool {
 public:
  explicit WorkerPool(WorkerPoolOptions options = {});
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  // As shut_down().
  ~WorkerPool();

  // Starts `task` on an idle worker, or on a new one while all are busy and the bound
  // allows; otherwise it waits in line. The task must not throw. Fails (std::system_error)
  // only when the system refuses a new thread, and then the task is not kept.
  void post(std::move_only_function<void()> task) EXCLUDES(mutex_);

  // Posts `task`; what it returns or throws reaches the caller through the result.
  template <class Task>
  auto run(Task task) -> Running<std::invoke_result_t<Task&>> {
    std::packaged_task<std::invoke_result_t<Task&>()> packaged(std::move(task));
    Running<std::invoke_result_t<Task&>> running(packaged.get_future());
    post(std::move_only_function<void()>(std::move(packaged)));
    return running;
  }

  // Runs the tasks still waiting, then waits until every worker has ended. A task posted
  // later starts a worker again, which ends with it. Never call it from one of the tasks.
  void shut_down() EXCLUDES(mutex_);

  // Workers that are running now, busy or idle.
  size_t thread_count() const EXCLUDES(mutex_);

 private:
  void serve() EXCLUDES(mutex_);
  // Waits for a task or for the worker's end; false when the worker is to end.
  bool await_task(MutexLock& lock) REQUIRES(mutex_);

  const WorkerPoolOptions options_;
  mutable Mutex mutex_;
  std::condition_variable task_posted_;
  std::condition_variable worker_ended_;
  std::deque<std::move_only_function<void()>> waiting_ GUARDED_BY(mutex_);
  size_t workers_ GUARDED_BY(mutex_) = 0;
  size_t idle_ GUARDED_BY(mutex_) = 0;
  bool stopping_ GUARDED_BY(mutex_) = false;
};

// The process's pool for tasks that run beside their caller: unbounded, and its threads
// never end, so that what a thread keeps from one task to the next (thread-local buffers,
// its OpenMP team) is made once, not per task. Kept until the process ends.
WorkerPool& standing_threads();

}  // namespace quillmere::async
