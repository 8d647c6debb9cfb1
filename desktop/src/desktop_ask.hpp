// Asking on the desktop: the engine's checks, the engine's streaming answer with every fragment
// sent as `llm:delta` before the reply, and the reply record.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app.hpp"
#include "engine/ask.hpp"

namespace quillmere::desktop {

// The longest session title taken, in characters: far beyond what anyone types, and short
// enough that a pasted book fills neither the database nor the session list.
inline constexpr size_t kMaxSessionTitleChars = 200;

// The engine's question as the command table read it from the page, and what only the window
// adds.
struct AskArgs {
  engine::AskRequest request;
  // Names this question's fragments: each `llm:delta` then carries {"stream_id", "text"}
  // instead of the bare fragment, so that a page keeps only its own question's stream.
  std::optional<std::string> stream_id;
};

// The reply of `ask` as compact JSON text (keys in reply order, f32 values in their shortest
// form), or the error text. The request is checked first (engine::check_ask, refusing what is
// out of range), before the engine is taken.
Result<std::string> ask(AppHandle& app, AskArgs args);

}  // namespace quillmere::desktop
