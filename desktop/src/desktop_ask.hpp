// Asking on the desktop: argument checks, the engine's streaming answer with every fragment
// sent as `llm:delta` before the reply, and the reply record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app.hpp"

namespace quillmere::desktop {

// The longest question and session title taken, in characters: far beyond what anyone types,
// and short enough that a pasted book neither fills the database nor the session list.
inline constexpr size_t kMaxQuestionChars = 4000;
inline constexpr size_t kMaxSessionTitleChars = 200;

// Refuses a text longer than `max_chars` characters with a message naming `label`.
Result<void> check_text_length(std::string_view label, std::string_view text, size_t max_chars);

struct AskArgs {
  std::string question;
  std::optional<std::string> collection;
  std::optional<std::uint64_t> final_k;
  std::optional<bool> prefer_opinion;
  std::optional<bool> time_decay;
  std::optional<std::string> session_id;
  std::optional<std::string> lang;
  std::optional<bool> relaxed;
  // Names this question's fragments: each `llm:delta` then carries {"stream_id", "text"}
  // instead of the bare fragment, so that a page keeps only its own question's stream.
  std::optional<std::string> stream_id;
};

// The reply of `ask` as compact JSON text (keys in reply order, f32 values in their shortest
// form), or the error text.
Result<std::string> ask(AppHandle& app, const AskArgs& args);

}  // namespace quillmere::desktop
