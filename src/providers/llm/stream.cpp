/*
 * Turns the bytes of a server-sent event stream into visible answer fragments while gathering what
 * the final completion needs. push_chunk cuts the buffered bytes into lines and hands each data
 * payload to read_event, which updates the model, the usage and raw_text_ and passes text deltas
 * through think_. finish gives up the collected state, so it belongs after the last push_chunk.
 */
#include "providers/llm/stream.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "providers/llm/usage.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace quillmere::providers::llm {
namespace {

// Either spelling of a count, the first when present (even if unusable).
uint32_t count_of(const nlohmann::json& usage, const char* name, const char* alternative) {
  return usage.is_object() && usage.contains(name) ? token_count(usage, name)
                                                   : token_count(usage, alternative);
}

}  // namespace

std::vector<std::string> StreamState::push_chunk(std::string_view bytes) {
  std::vector<std::string> fragments;
  if (done_) return fragments;
  line_buffer_.append(bytes);
  size_t start = 0;
  size_t newline;
  while ((newline = line_buffer_.find('\n', start)) != std::string::npos) {
    // Decoding a complete line joins a multi-byte character that was split between two chunks
    // before to_valid_lossy sees it.
    std::string line = text::utf8::to_valid_lossy(
        std::string_view(line_buffer_).substr(start, newline + 1 - start));
    start = newline + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.size() <= 4 || !line.starts_with("data:")) continue;
    std::string_view payload = text::trim(std::string_view(line).substr(5));
    if (payload == "[DONE]") {
      done_ = true;
      break;
    }
    read_event(payload, fragments);
  }
  // The consumed bytes go in one erase after the loop, because start and newline are offsets into
  // this buffer while lines are being cut.
  line_buffer_.erase(0, start);
  return fragments;
}

void StreamState::read_event(std::string_view payload, std::vector<std::string>& fragments) {
  if (payload.empty()) return;
  // With exceptions turned off, malformed JSON comes back as a discarded value, so a broken event
  // is skipped and the stream goes on.
  const auto event = nlohmann::json::parse(payload, nullptr, false);
  if (event.is_discarded() || !event.is_object()) return;

  if (!model_) {
    auto model = event.find("model");
    if (model != event.end() && model->is_string()) model_ = model->get<std::string>();
  }

  if (auto usage = event.find("usage"); usage != event.end()) {
    const TokenUsage counts{count_of(*usage, "prompt_tokens", "input_tokens"),
                            count_of(*usage, "completion_tokens", "output_tokens")};
    // A null usage member reads as two zeros and leaves usage_ unset, so the completion can still
    // report that no usage arrived.
    if (counts.prompt_tokens != 0 || counts.completion_tokens != 0) {
      if (!usage_) {
        usage_ = counts;
      } else {
        // The larger value wins for each count, so totals repeated in later events are not added
        // up: {12, 1} followed by {0, 40} gives {12, 40}.
        usage_->prompt_tokens = std::max(usage_->prompt_tokens, counts.prompt_tokens);
        usage_->completion_tokens = std::max(usage_->completion_tokens, counts.completion_tokens);
      }
    }
  }

  const auto* delta = find_pointer(
      event, style_ == domain::LlmApiStyle::Anthropic ? "/delta/text" : "/choices/0/delta/content");
  if (!delta || !delta->is_string()) return;
  const auto& text = delta->get_ref<const std::string&>();
  // The raw text keeps its think blocks, because finish strips them from the whole answer instead
  // of joining the fragments.
  raw_text_ += text;
  std::string visible = think_.push(text);
  if (!visible.empty()) fragments.push_back(std::move(visible));
}

ChatCompletion StreamState::finish() && {
  return ChatCompletion{strip_think(raw_text_), model_.value_or(std::move(fallback_model_)),
                        usage_};
}

}  // namespace quillmere::providers::llm
