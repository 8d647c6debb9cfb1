// Where a worker thread leaves the result of the engine's ask for the caller waiting on it.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>

#include "engine/ask.hpp"
#include "error.hpp"

namespace quillmere::mcp::engine_tools {

struct AskSlot {
  std::mutex mutex;
  std::condition_variable filled;
  std::optional<Result<engine::AskResponse>> result;  // set once, under `mutex`
};

}  // namespace quillmere::mcp::engine_tools
