// An unbounded multi-producer channel. Sending never blocks and never fails: after the
// receiving side is closed, values are discarded.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace quillmere::async {

template <class T>
class Channel {
 public:
  void send(T value) {
    {
      std::lock_guard lock(mutex_);
      if (receiver_closed_) return;
      queue_.push_back(std::move(value));
    }
    ready_.notify_one();
  }

  // No more values will be sent; a waiting receiver wakes up once the queue is drained.
  void close_sender() {
    {
      std::lock_guard lock(mutex_);
      sender_closed_ = true;
    }
    ready_.notify_all();
  }

  // The receiver is gone: later sends are dropped.
  void close_receiver() {
    std::lock_guard lock(mutex_);
    receiver_closed_ = true;
    queue_.clear();
  }

  // Blocks until a value arrives or the sending side is closed and drained.
  std::optional<T> receive() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !queue_.empty() || sender_closed_; });
    return pop_locked();
  }

  std::optional<T> receive_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, timeout, [&] { return !queue_.empty() || sender_closed_; });
    return pop_locked();
  }

  // The sending side is closed and every value has been received.
  bool drained() {
    std::lock_guard lock(mutex_);
    return sender_closed_ && queue_.empty();
  }

  std::optional<T> try_receive() {
    std::lock_guard lock(mutex_);
    return pop_locked();
  }

 private:
  std::optional<T> pop_locked() {
    if (queue_.empty()) return std::nullopt;
    T value = std::move(queue_.front());
    queue_.pop_front();
    return value;
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> queue_;
  bool sender_closed_ = false;
  bool receiver_closed_ = false;
};

template <class T>
using ChannelPtr = std::shared_ptr<Channel<T>>;

}  // namespace quillmere::async
