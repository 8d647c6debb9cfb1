/*
 * Lets callers share one engine: each draws a ticket under the mutex, waits until an engine is
 * stored or its number is served, and runs the opener with the mutex released.
 */
#include "mcp/engine_tools/engine_cell.hpp"

namespace quillmere::mcp::engine_tools {

std::expected<engine::EnginePtr, std::string> EngineCell::get_or_open(const Opener& open) {
  std::unique_lock lock(mutex_);
  if (engine_) return engine_;
  const uint64_t ticket = next_ticket_++;
  turn_changed_.wait(lock, [&] { return engine_ || serving_ == ticket; });
  if (engine_) return engine_;
  lock.unlock();
  std::expected<engine::EnginePtr, std::string> opened;
  try {
    opened = open();
  } catch (...) {
    // An exception must pass the turn on as well, or callers with later tickets would wait
    // forever.
    lock.lock();
    ++serving_;
    turn_changed_.notify_all();
    throw;
  }
  lock.lock();
  if (opened) engine_ = *opened;
  ++serving_;
  turn_changed_.notify_all();
  return opened;
}

engine::EnginePtr EngineCell::get() const {
  std::lock_guard lock(mutex_);
  return engine_;
}

}  // namespace quillmere::mcp::engine_tools
