/*
 * Answers a question through the engine under token budgets, a time limit and cancellation by the
 * client. When a budget is set, ask_kb first takes the single budget turn, then checks the totals
 * and starts the ask on a worker thread. The worker books the tokens, gives the turn back and
 * fills the slot on which the caller waits. On a timeout or cancellation the caller leaves at
 * once, while the worker is asked to stop and is kept for a later join.
 */
#include "mcp/engine_tools/ask_tool.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>

#include "mcp/engine_tools/engine_tools.hpp"
#include "mcp/engine_tools/search_tool.hpp"

namespace quillmere::mcp::engine_tools {

AbandonedAsks::~AbandonedAsks() {
  for (Worker& worker : workers_) worker.thread.join();
}

void AbandonedAsks::adopt(std::thread worker, std::shared_ptr<AskSlot> slot) {
  std::lock_guard guard(mutex_);
  std::erase_if(workers_, [](Worker& held) {
    {
      std::lock_guard slot_guard(held.slot->mutex);
      if (!held.slot->result) return false;
    }
    held.thread.join();  // only the thread's last steps are left
    return true;
  });
  workers_.push_back({std::move(worker), std::move(slot)});
}

bool BudgetTurns::take(const std::stop_token& cancel) {
  std::unique_lock lock(mutex_);
  // The wait returns the predicate's last value, so false means cancelled while another ask held
  // the turn. A free turn is taken even if cancellation was already requested.
  if (!free_.wait(lock, cancel, [this] { return !held_; })) return false;
  held_ = true;
  return true;
}

void BudgetTurns::give_back() {
  {
    std::lock_guard guard(mutex_);
    held_ = false;
  }
  free_.notify_one();
}

namespace {

using Clock = std::chrono::steady_clock;

std::optional<Clock::time_point> deadline_after(uint64_t seconds) {
  const Clock::time_point now = Clock::now();
  const auto room =
      std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - now);
  // The room is rounded down to whole seconds, so a limit that passes this test cannot overflow
  // the sum below.
  if (seconds > static_cast<uint64_t>(room.count())) return std::nullopt;
  return now + std::chrono::seconds(static_cast<int64_t>(seconds));
}

}  // namespace

std::optional<Result<engine::AskResponse>> ask_within(
    engine::EnginePtr engine, engine::AskRequest request, uint64_t timeout_secs,
    AbandonedAsks& abandoned, AskFinished finished, std::stop_token cancel) {
  // With neither a limit nor a way to cancel there is nothing to wait for, so the ask runs on the
  // caller's thread.
  if (timeout_secs == 0 && !cancel.stop_possible()) {
    Result<engine::AskResponse> result = engine->ask(request);
    if (finished) finished(result);
    return result;
  }
  const std::optional<Clock::time_point> deadline =
      timeout_secs == 0 ? std::nullopt : deadline_after(timeout_secs);
  std::stop_source stop;
  // The worker listens to a source of this call's own, so that a timeout can stop it as well as
  // the client's cancellation.
  request.options.cancel = stop.get_token();
  auto slot = std::make_shared<AskSlot>();
  std::thread worker;
  try {
    worker = std::thread([engine = std::move(engine), request = std::move(request), slot,
                          finished = std::move(finished)] {
      Result<engine::AskResponse> result = engine->ask(request);
      // Runs before the result is moved into the slot, so the cost is booked by the time the
      // caller sees the answer, and outside the slot's mutex, so booking does not block the
      // caller's timeout.
      if (finished) finished(result);
      std::lock_guard guard(slot->mutex);
      slot->result = std::move(result);
      slot->filled.notify_all();
    });
  } catch (const std::system_error& e) {
    return fail(Error::invalid(
        fmt::format("could not start a worker for the question ({}); please try again", e.what())));
  }

  // Must be set up before the lock below is taken: if cancellation was already requested, the
  // callback runs right here and would deadlock on the mutex. Taking the mutex before notifying
  // keeps a cancellation from slipping in between the waiter's check and its sleep.
  const std::stop_callback wake_on_cancel(cancel, [slot] {
    std::lock_guard guard(slot->mutex);
    slot->filled.notify_all();
  });
  std::unique_lock lock(slot->mutex);
  const auto ready = [&] { return slot->result.has_value(); };
  const auto done = [&] { return ready() || cancel.stop_requested(); };
  if (deadline)
    slot->filled.wait_until(lock, *deadline, done);
  else
    slot->filled.wait(lock, done);
  // A result that is there wins over a cancellation or a passed deadline.
  if (!ready()) {
    lock.unlock();
    stop.request_stop();
    abandoned.adopt(std::move(worker), std::move(slot));
    return std::nullopt;
  }
  Result<engine::AskResponse> result = std::move(*slot->result);
  lock.unlock();
  worker.join();
  return result;
}

using services::chat_service::AnswerKind;

std::string_view answer_kind_text(AnswerKind kind) {
  switch (kind) {
    // Every kind still yields a report; the last three tell the agent why there is no ordinary
    // answer.
    case AnswerKind::Answered:
      return "answered";
    case AnswerKind::Refused:
      return "not enough evidence in the knowledge base; refused";
    case AnswerKind::RetrievalOnly:
      return "no LLM configured; retrieval results below";
    case AnswerKind::LlmError:
      return "the LLM call failed; degraded to retrieval results";
  }
  return "";
}

std::string format_ask_report(const engine::AskResponse& answer) {
  std::string text = fmt::format("question: {}\nresult: {} (evidence {})\n", answer.question,
                                 answer_kind_text(answer.kind), evidence_label(answer.status));
  // The optional parts leave no empty headings behind when absent.
  if (answer.degrade_reason) text += fmt::format("note: {}\n", *answer.degrade_reason);
  text += fmt::format("\n{}\n", answer.answer);
  if (!answer.sources.empty()) text += "\nsources:\n";
  for (size_t i = 0; i < answer.sources.size(); ++i)
    text += fmt::format("  [{}] {} ({})\n", i + 1, answer.sources[i].source_title,
                        answer.sources[i].source_path);
  if (!answer.invalid_citations.empty())
    text +=
        fmt::format("\nnote: the model cited non-existent markers {}; the backend removed them.\n",
                    fmt::join(answer.invalid_citations, " "));
  return text;
}

}  // namespace quillmere::mcp::engine_tools

namespace quillmere::mcp {

namespace {

const std::string kCancelled = "the client cancelled this call";

// Gives the budget turn back once, from whichever thread gets there first: the end of the
// call when no ask started, else the booking of the ask's cost.
class HeldTurn {
 public:
  explicit HeldTurn(engine_tools::BudgetTurns* turns) : turns_(turns) {}
  ~HeldTurn() { give_back(); }
  void give_back() {
    // The exchange lets just the first caller through, so the destructor after a booking does not
    // free a turn that another ask has taken since. A null pointer stands for a call without
    // budgets.
    if (turns_ && !given_.exchange(true)) turns_->give_back();
  }

 private:
  engine_tools::BudgetTurns* turns_;
  std::atomic<bool> given_ = false;
};

}  // namespace

ToolOutcome EngineTools::ask_kb(AskKbArgs args) {
  const bool limited = usage_ && (usage_->daily_limit != 0 || usage_->weekly_limit != 0);
  // Copied now because args is moved from before the token is last used.
  const std::stop_token cancel = args.options.cancel;
  // The turn comes before the budget check; otherwise two asks could both pass on the same totals
  // before either is booked.
  if (limited && !budget_turns_.take(cancel)) return fail_shown(kCancelled);
  // Shared with the booking callback, so returning early gives the turn back, while a timed-out
  // ask keeps it until it ends.
  auto turn = std::make_shared<HeldTurn>(limited ? &budget_turns_ : nullptr);
  if (usage_) {
    if (auto refusal = budget_refusal(usage_totals(*usage_))) return fail_shown(*refusal);
  }
  auto engine = this->engine();
  if (!engine) return std::unexpected(engine.error());

  // Booked by whoever finishes the ask, so that an ask past its time limit or cancelled
  // still counts against the budgets; the next ask's budget check waits for it.
  engine_tools::AskFinished book_usage;
  if (usage_)
    book_usage = [path = usage_->path, turn](const Result<engine::AskResponse>& result) {
      // A failed ask or one without usage books nothing but still frees the turn. Otherwise 1200
      // prompt and 300 completion tokens are recorded as 1500.
      if (result && result->usage) {
        const uint64_t tokens =
            uint64_t{result->usage->prompt_tokens} + uint64_t{result->usage->completion_tokens};
        if (tokens != 0) record_usage(path, tokens, "ask_kb");
      }
      turn->give_back();
    };
  const uint64_t timeout_secs = settings_.ask_timeout_secs;
  auto asked = engine_tools::ask_within(std::move(*engine), std::move(args), timeout_secs,
                                        abandoned_asks_, std::move(book_usage), cancel);
  // Both endings arrive as an empty optional, so the token tells them apart.
  if (!asked && cancel.stop_requested()) return fail_shown(kCancelled);
  if (!asked)
    return fail_shown(fmt::format(
        "ask timed out ({} s). Reduce the number of sources, ask a shorter question, or raise "
        "ask_timeout_secs in mcp.json",
        timeout_secs));
  // The outer optional says whether the ask ended in time, the inner result whether the engine
  // succeeded.
  if (!*asked) return fail(asked->error());
  return ToolOutput{engine_tools::format_ask_report(**asked), std::nullopt};
}

}  // namespace quillmere::mcp
