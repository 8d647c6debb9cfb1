/*
 * Tracks running requests so they can be stopped by id. An Entry lists itself when built and
 * removes itself when destroyed, under the mutex that cancel also takes, so the RunningCalls must
 * outlive its entries.
 */
#include "mcp/running_calls.hpp"

#include "mcp/args.hpp"

namespace quillmere::mcp {

RunningCalls::Entry::Entry(RunningCalls& calls, const Json& id) : calls_(calls) {
  std::lock_guard guard(calls_.mutex_);
  // The copied stop_source shares its state with stop_, so stopping the listed one reaches this
  // entry's token. List iterators survive other insertions and removals, which keeps it_ valid for
  // the destructor.
  it_ = calls_.running_.emplace(calls_.running_.end(), id, stop_);
}

RunningCalls::Entry::~Entry() {
  std::lock_guard guard(calls_.mutex_);
  calls_.running_.erase(it_);
}

void RunningCalls::cancel(const Json& params) {
  const Json* id = arg_member(params, "requestId");
  if (!id) return;
  std::lock_guard guard(mutex_);
  for (auto& [running_id, stop] : running_)
    if (running_id == *id) stop.request_stop();
}

bool is_cancellation(const Json& message) {
  if (!message.is_object() || message.contains("id")) return false;
  const Json* method = arg_member(message, "method");
  return method && *method == "notifications/cancelled";
}

}  // namespace quillmere::mcp
