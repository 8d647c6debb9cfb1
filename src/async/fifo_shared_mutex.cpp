/*
 * Each request draws a ticket and sleeps until that number is served and the holders inside allow
 * it; entering moves the served number on. All counters change under mutex_. Wake-ups go to every
 * sleeper, because only the one with the next ticket can proceed.
 */
#include "async/fifo_shared_mutex.hpp"

namespace quillmere::async {

void FifoSharedMutex::lock() {
  std::unique_lock guard(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  changed_.wait(guard, [&] { return next_served_ == ticket && !writer_ && readers_ == 0; });
  ++next_served_;
  writer_ = true;
}

void FifoSharedMutex::unlock() {
  {
    std::lock_guard guard(mutex_);
    writer_ = false;
  }
  changed_.notify_all();
}

void FifoSharedMutex::lock_shared() {
  std::unique_lock guard(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  changed_.wait(guard, [&] { return next_served_ == ticket && !writer_; });
  ++next_served_;
  ++readers_;
  // The next request in line may be a reader that can enter beside this one.
  guard.unlock();
  changed_.notify_all();
}

void FifoSharedMutex::unlock_shared() {
  bool last = false;
  {
    std::lock_guard guard(mutex_);
    last = --readers_ == 0;
  }
  // Only a writer can be held up by readers, and it needs readers_ to be 0.
  if (last) changed_.notify_all();
}

std::uint64_t FifoSharedMutex::waiting() const {
  std::lock_guard guard(mutex_);
  return next_ticket_ - next_served_;
}

}  // namespace quillmere::async
