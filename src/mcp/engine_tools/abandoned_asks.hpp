// The worker threads of asks whose caller stopped waiting at the time limit. Each runs its
// ask to the end on its own (it owns the engine handle, the request and its result slot);
// this keeps the threads so none is left running unjoined: finished ones are joined
// whenever another is handed over, the rest when the owner goes away (which then waits for
// them; an ask ends by itself, bounded by the model client's request timeout).
#pragma once

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "mcp/engine_tools/ask_slot.hpp"

namespace quillmere::mcp::engine_tools {

class AbandonedAsks {
 public:
  AbandonedAsks() = default;
  AbandonedAsks(const AbandonedAsks&) = delete;
  AbandonedAsks& operator=(const AbandonedAsks&) = delete;
  ~AbandonedAsks();

  void adopt(std::thread worker, std::shared_ptr<AskSlot> slot);

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<AskSlot> slot;
  };

  std::mutex mutex_;
  std::vector<Worker> workers_;
};

}  // namespace quillmere::mcp::engine_tools
