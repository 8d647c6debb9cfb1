// How an agent's question becomes the engine's ask request.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/ask.hpp"
#include "mcp/backend.hpp"

namespace quillmere::mcp::engine_tools {

// An absent, empty or exactly "auto" language is detected from the question ("en" or
// none); any other value is passed on as sent, untrimmed and in its own case.
std::optional<std::string> answer_language(const std::optional<std::string>& lang,
                                           std::string_view question);

// The request for the engine: no session, so nothing is stored as a chat.
engine::AskRequest ask_request_of(const AskKbArgs& args);

}  // namespace quillmere::mcp::engine_tools
