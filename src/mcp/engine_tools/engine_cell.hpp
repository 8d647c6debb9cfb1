// A once-only cell for the shared engine: one opener at a time, waiters served in arrival
// order, a failed opening stored nowhere so the next waiter tries again.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <string>

#include "engine/engine.hpp"

namespace quillmere::mcp::engine_tools {

class EngineCell {
 public:
  using Opener = std::function<std::expected<engine::EnginePtr, std::string>()>;

  // The stored engine, or the result of `open` run by this caller once every earlier
  // caller has finished its own attempt.
  std::expected<engine::EnginePtr, std::string> get_or_open(const Opener& open);
  // The stored engine, or null; never opens.
  engine::EnginePtr get() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable turn_changed_;
  engine::EnginePtr engine_;
  uint64_t next_ticket_ = 0;
  uint64_t serving_ = 0;
};

}  // namespace quillmere::mcp::engine_tools
