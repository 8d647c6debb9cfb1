#include "mcp/connection_workers.hpp"

namespace quillmere::mcp::http {

void ConnectionWorkers::enqueue(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(job));
  // A worker counted idle may already be promised to an earlier job that it has not taken
  // yet, so start one whenever the waiting jobs outnumber the idle workers.
  if (jobs_.size() > idle_ && workers_.size() < limit_) workers_.emplace_back([this] { work(); });
  ready_.notify_one();
}

void ConnectionWorkers::shutdown() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (std::thread& worker : workers_)
    if (worker.joinable()) worker.join();
}

void ConnectionWorkers::work() {
  std::unique_lock lock(mutex_);
  while (true) {
    ++idle_;
    ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    --idle_;
    if (jobs_.empty()) return;
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
}

}  // namespace quillmere::mcp::http
