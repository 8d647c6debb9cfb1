/*
 * Runs an ask on a worker thread and waits for its result up to a time limit. Worker and caller
 * share a slot: the worker fills it under its mutex and the caller wakes on its condition
 * variable. A worker that is too late is handed on with its slot, and the caller gets nullopt.
 */
#include "mcp/engine_tools/ask_deadline.hpp"

#include <fmt/format.h>
#include <chrono>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace quillmere::mcp::engine_tools {
namespace {

using Clock = std::chrono::steady_clock;

std::optional<Clock::time_point> deadline_after(uint64_t seconds) {
  const Clock::time_point now = Clock::now();
  const auto room =
      std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - now);
  // Adding more seconds than the clock can still hold would overflow, so such a limit means
  // waiting without a deadline.
  if (seconds > static_cast<uint64_t>(room.count())) return std::nullopt;
  return now + std::chrono::seconds(static_cast<int64_t>(seconds));
}

}  // namespace

std::optional<Result<engine::AskResponse>> ask_within(engine::EnginePtr engine,
                                                      engine::AskRequest request,
                                                      uint64_t timeout_secs,
                                                      AbandonedAsks& abandoned) {
  if (timeout_secs == 0) return engine->ask(request);
  const std::optional<Clock::time_point> deadline = deadline_after(timeout_secs);
  auto slot = std::make_shared<AskSlot>();
  std::thread worker;
  try {
    // The thread owns all it uses, because it may outlive this call.
    worker = std::thread([engine = std::move(engine), request = std::move(request), slot] {
      Result<engine::AskResponse> result = engine->ask(request);
      std::lock_guard guard(slot->mutex);
      slot->result = std::move(result);
      slot->filled.notify_all();
    });
  } catch (const std::system_error& e) {
    return fail(Error::invalid(
        fmt::format("could not start a worker for the question ({}); please try again", e.what())));
  }

  std::unique_lock lock(slot->mutex);
  const auto ready = [&] { return slot->result.has_value(); };
  if (deadline)
    slot->filled.wait_until(lock, *deadline, ready);
  else
    slot->filled.wait(lock, ready);
  // Looks at the slot rather than the wait's outcome, so a result that arrives right at the
  // deadline is still returned.
  if (!ready()) {
    // The worker needs this mutex to store its result, and the lock must not outlive our share of
    // the slot.
    lock.unlock();
    abandoned.adopt(std::move(worker), std::move(slot));
    return std::nullopt;
  }
  Result<engine::AskResponse> result = std::move(*slot->result);
  lock.unlock();
  worker.join();
  return result;
}

}  // namespace quillmere::mcp::engine_tools
