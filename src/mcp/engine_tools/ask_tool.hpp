// The engine's ask under a time limit.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/ask.hpp"
#include "engine/engine.hpp"
#include "error.hpp"
#include "mcp/engine_tools/abandoned_asks.hpp"

namespace quillmere::mcp::engine_tools {

// Runs `engine->ask(request)` and returns its result, or nothing when `timeout_secs` passed
// first (0 waits as long as the ask takes; a limit too far ahead to represent never
// passes). An answer that is ready when the limit passes still wins.
//
// With a limit the ask runs on a worker thread that owns the engine handle, the request and
// its result slot. When the caller stops waiting, the worker goes to `abandoned`, finishes
// the ask in the background and its result is dropped unseen.
std::optional<Result<engine::AskResponse>> ask_within(engine::EnginePtr engine,
                                                      engine::AskRequest request,
                                                      uint64_t timeout_secs,
                                                      AbandonedAsks& abandoned);

}  // namespace quillmere::mcp::engine_tools
