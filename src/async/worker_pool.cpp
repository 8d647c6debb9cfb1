#include "async/worker_pool.hpp"

#include <thread>

namespace quillmere::async {

WorkerPool::WorkerPool(WorkerPoolOptions options) : options_(std::move(options)) {}

WorkerPool::~WorkerPool() {
  shut_down();
}

WorkerPool& standing_threads() {
  // Never destroyed: a thread still asking at exit must not find it gone.
  static WorkerPool* const pool = new WorkerPool;
  return *pool;
}

void WorkerPool::post(std::move_only_function<void()> task) {
  MutexLock lock(mutex_);
  waiting_.push_back(std::move(task));
  // An idle worker may already be promised to an earlier task that it has not taken yet,
  // so a worker starts whenever the waiting tasks outnumber the idle workers.
  if (waiting_.size() <= idle_ || workers_ >= options_.max_workers) {
    task_posted_.notify_one();
    return;
  }
  try {
    std::thread([this] { serve(); }).detach();
  } catch (...) {
    waiting_.pop_back();
    throw;
  }
  ++workers_;
}

void WorkerPool::shut_down() {
  MutexLock lock(mutex_);
  stopping_ = true;
  task_posted_.notify_all();
  while (workers_ > 0) worker_ended_.wait(lock.native());
}

size_t WorkerPool::thread_count() const {
  MutexLock lock(mutex_);
  return workers_;
}

bool WorkerPool::await_task(MutexLock& lock) {
  ++idle_;
  const auto give_up = std::chrono::steady_clock::now() + options_.idle_lifetime;
  bool idle_too_long = false;
  while (waiting_.empty() && !stopping_ && !idle_too_long) {
    if (options_.idle_lifetime.count() == 0)
      task_posted_.wait(lock.native());
    else
      idle_too_long = task_posted_.wait_until(lock.native(), give_up) == std::cv_status::timeout;
  }
  --idle_;
  return !waiting_.empty();
}

void WorkerPool::serve() {
  if (options_.on_worker_start) options_.on_worker_start();
  MutexLock lock(mutex_);
  while (await_task(lock)) {
    std::move_only_function<void()> task = std::move(waiting_.front());
    waiting_.pop_front();
    lock.unlock();
    task();
    task = nullptr;  // what the task holds is released before the worker counts as idle
    lock.lock();
  }
  // The pool may be gone once the lock is given back after this.
  if (--workers_ == 0) worker_ended_.notify_all();
}

}  // namespace quillmere::async
