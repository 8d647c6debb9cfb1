// The HTTP server's workers: one per connection, up to a limit.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <httplib.h>

namespace quillmere::mcp::http {

// Starts a worker per connection while fewer than `limit` run; the others wait in line.
class ConnectionWorkers final : public httplib::TaskQueue {
 public:
  explicit ConnectionWorkers(size_t limit) : limit_(limit) {}
  ~ConnectionWorkers() override { shutdown(); }

  void enqueue(std::function<void()> job) override;
  void shutdown() override;

 private:
  void work();

  const size_t limit_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> workers_;
  size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace quillmere::mcp::http
