/*
 * Keeps late ask threads until they can be joined, taking a filled result slot as the sign that a
 * thread is about to end.
 */
#include "mcp/engine_tools/abandoned_asks.hpp"

#include <utility>

namespace quillmere::mcp::engine_tools {

AbandonedAsks::~AbandonedAsks() {
  for (Worker& worker : workers_) worker.thread.join();
}

void AbandonedAsks::adopt(std::thread worker, std::shared_ptr<AskSlot> slot) {
  std::lock_guard guard(mutex_);
  std::erase_if(workers_, [](Worker& held) {
    {
      // An unfilled slot means the ask still runs, so its thread stays and adopt does not wait for
      // it.
      std::lock_guard slot_guard(held.slot->mutex);
      if (!held.slot->result) return false;
    }
    held.thread.join();  // only the thread's last steps are left
    return true;
  });
  workers_.push_back({std::move(worker), std::move(slot)});
}

}  // namespace quillmere::mcp::engine_tools
