// An ingest paused inside its first progress report, for tests of what an engine does while
// an ingest runs.
#pragma once

#include <future>
#include <thread>

#include "engine/engine.hpp"

namespace quillmere::testing {

// An ingest of `engine` on a thread of its own, held inside its first progress report until
// `release` (or destruction); while it is held, the engine's ingest-running flag is set.
class HeldIngest {
 public:
  explicit HeldIngest(engine::EnginePtr engine);
  ~HeldIngest();
  HeldIngest(const HeldIngest&) = delete;
  HeldIngest& operator=(const HeldIngest&) = delete;

  // Lets the ingest finish; the destructor waits for it.
  void release();

 private:
  std::promise<void> proceed_;
  bool released_ = false;
  std::jthread thread_;
};

}  // namespace quillmere::testing
