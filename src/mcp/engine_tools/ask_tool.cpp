#include <fmt/format.h>

#include "mcp/engine_tools/ask_deadline.hpp"
#include "mcp/engine_tools/ask_report.hpp"
#include "mcp/engine_tools/ask_request.hpp"
#include "mcp/engine_tools/engine_tools.hpp"

namespace quillmere::mcp {

ToolOutcome EngineTools::ask_kb(AskKbArgs args) {
  if (usage_) {
    if (auto refusal = budget_refusal(usage_totals(*usage_))) return std::unexpected(*refusal);
  }
  engine::AskRequest request = engine_tools::ask_request_of(args);
  auto engine = this->engine();
  if (!engine) return std::unexpected(engine.error());

  const uint64_t timeout_secs = settings_.ask_timeout_secs;
  auto asked = engine_tools::ask_within(std::move(*engine), std::move(request), timeout_secs,
                                        abandoned_asks_);
  if (!asked)
    return std::unexpected(fmt::format(
        "ask timed out ({} s). Reduce the number of sources, ask a shorter question, or raise "
        "ask_timeout_secs in mcp.json",
        timeout_secs));
  if (!*asked) return std::unexpected(asked->error().to_string());
  const engine::AskResponse& answer = **asked;

  if (usage_ && answer.usage) {
    const uint64_t tokens =
        uint64_t{answer.usage->prompt_tokens} + uint64_t{answer.usage->completion_tokens};
    if (tokens != 0) record_usage(usage_->path, tokens, "ask_kb");
  }
  return ToolOutput{engine_tools::format_ask_report(answer), std::nullopt};
}

}  // namespace quillmere::mcp
