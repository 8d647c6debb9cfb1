// A read-write lock that serves waiters strictly in arrival order: a waiting writer is
// never overtaken by readers that came after it, and readers that arrive one after another
// share the lock together. Meets the standard SharedMutex requirements used by
// std::shared_lock and std::unique_lock (lock, unlock, lock_shared, unlock_shared).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "async/thread_annotations.hpp"

namespace quillmere::async {

class CAPABILITY("mutex") FifoSharedMutex {
 public:
  FifoSharedMutex() = default;
  FifoSharedMutex(const FifoSharedMutex&) = delete;
  FifoSharedMutex& operator=(const FifoSharedMutex&) = delete;

  void lock() ACQUIRE();
  void unlock() RELEASE();
  void lock_shared() ACQUIRE_SHARED();
  void unlock_shared() RELEASE_SHARED();

  // How many requests are queued and not yet inside: lets a caller see that a request it
  // started is waiting, without guessing from time.
  std::uint64_t waiting() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  // Every request draws a ticket; the request holding `next_served_` is at the head of
  // the queue and is the only one that may enter.
  std::uint64_t next_ticket_ = 0;
  std::uint64_t next_served_ = 0;
  std::uint64_t readers_ = 0;
  bool writer_ = false;
};

}  // namespace quillmere::async
