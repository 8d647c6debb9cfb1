// The plain-text report an agent gets for one answered question.
#pragma once

#include <string>
#include <string_view>

#include "engine/ask.hpp"

namespace quillmere::mcp::engine_tools {

// "answered", "not enough evidence in the knowledge base; refused", ...
std::string_view answer_kind_text(services::chat_service::AnswerKind kind);

// The question and result lines, the degrade note, the answer, the numbered sources and a
// note on removed citation markers; every line ends with a line feed.
std::string format_ask_report(const engine::AskResponse& answer);

}  // namespace quillmere::mcp::engine_tools
