/*
 * The set of threads grows on demand: start fills an idle slot or adds a slot with its own thread,
 * and serve loops on that thread, waiting for its slot to be filled. Slots are guarded by mutex_,
 * which is released while a task runs.
 */
#include "async/standing_threads.hpp"

namespace quillmere::async {

StandingThreads::~StandingThreads() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

StandingThreads& StandingThreads::shared() {
  // Never destroyed: a thread still asking at exit must not find it gone.
  static StandingThreads* const threads = new StandingThreads;
  return *threads;
}

size_t StandingThreads::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void StandingThreads::start(std::move_only_function<void()> task) {
  std::unique_lock lock(mutex_);
  for (auto& slot : slots_) {
    if (slot->busy) continue;
    slot->task = std::move(task);
    slot->busy = true;
    lock.unlock();
    // All threads wait on one condition, so waking a single one could miss the slot's owner.
    changed_.notify_all();
    return;
  }
  slots_.push_back(std::make_unique<Slot>());
  slots_.back()->task = std::move(task);
  slots_.back()->busy = true;
  threads_.emplace_back([this, slot = slots_.size() - 1] { serve(slot); });
}

void StandingThreads::serve(size_t slot) {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [&] { return slots_[slot]->task || stopping_; });
    // A pending task is run before stopping_ ends the thread.
    if (!slots_[slot]->task) return;
    std::move_only_function<void()> task = std::move(slots_[slot]->task);
    slots_[slot]->task = nullptr;
    lock.unlock();
    task();  // a packaged task: what it throws goes to its future
    // Destroys the task and its captures outside the lock, before the slot counts as idle.
    task = nullptr;
    lock.lock();
    slots_[slot]->busy = false;
  }
}

}  // namespace quillmere::async
