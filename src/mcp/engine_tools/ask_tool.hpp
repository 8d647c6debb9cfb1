// The ask tool's family: the engine's ask of an agent's question (which names no session, so
// nothing is stored as a chat) under the server's time limit (with the workers of asks nobody
// waits for any more), and the plain-text report of the answer.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/ask.hpp"
#include "engine/engine.hpp"
#include "error.hpp"
#include "mcp/backend.hpp"

namespace quillmere::mcp::engine_tools {

struct AskSlot {
  std::mutex mutex;
  std::condition_variable filled;
  std::optional<Result<engine::AskResponse>> result;  // set once, under `mutex`
};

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

// The right to spend a limited budget: one ask at a time holds it from its budget check until
// its cost is booked, so that asks running at once cannot all pass a budget that the first
// of them spends.
class BudgetTurns {
 public:
  // Waits for the turn; false when `cancel` stops first.
  bool take(const std::stop_token& cancel);
  void give_back();

 private:
  std::mutex mutex_;
  std::condition_variable_any free_;
  bool held_ = false;
};

// Sees the result of every ask on the thread that ran it, also of one nobody waits for any
// more, so that what it spent is booked.
using AskFinished = std::function<void(const Result<engine::AskResponse>&)>;

// Runs `engine->ask(request)` and returns its result, or nothing when `timeout_secs` passed
// first or `cancel` stopped (0 waits as long as the ask takes; a limit too far ahead to
// represent never passes). An answer that is ready when the limit passes still wins. `finished`,
// when set, is called with the result before anyone else sees it.
//
// With a limit the ask runs on a worker thread that owns the engine handle, the request and
// its result slot. When the caller stops waiting, it requests the ask's stop: a model
// request in flight is aborted and the ask gives the engine back soon. The worker goes to
// `abandoned`; its result reaches only `finished`.
std::optional<Result<engine::AskResponse>> ask_within(
    engine::EnginePtr engine, engine::AskRequest request, uint64_t timeout_secs,
    AbandonedAsks& abandoned, AskFinished finished = {}, std::stop_token cancel = {});

// "answered", "not enough evidence in the knowledge base; refused", ...
std::string_view answer_kind_text(services::chat_service::AnswerKind kind);

// The question and result lines, the degrade note, the answer, the numbered sources and a
// note on removed citation markers; every line ends with a line feed.
std::string format_ask_report(const engine::AskResponse& answer);

}  // namespace quillmere::mcp::engine_tools
