// A question to the engine, the one check every front end runs on it, and what it answers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/request_rules.hpp"
#include "error.hpp"
#include "services/chat_service/chat_service.hpp"

namespace quillmere::engine {

// A question as a front end reads it from its wire (the window's `ask` command, the agent
// server's `ask_kb` tool), filled field by field and then passed through check_ask.
struct AskRequest {
  std::string question;  // trimmed by check_ask, then embedded, answered and stored as asked
  // The view's name as sent; absent means all. check_ask resolves it into `options.view`.
  std::optional<std::string> view = std::nullopt;
  // The session that records the exchange; none stores nothing. A given one (even empty)
  // must exist.
  std::optional<std::string> session_id = std::nullopt;
  // How the chat service answers: `limit`, the two overrides, `lang`, `relaxed` and `cancel`
  // as the front end read them. A stop request made before the question got the engine fails
  // it with the chat service's cancelled_error() (reason ErrorReason::Cancelled). The engine
  // sets `stream_sink` itself.
  services::chat_service::AskOptions options = {};
};

// Checks and completes a request before it goes to the engine: the question trimmed and
// within kMaxQuestionChars, the view resolved, the number of sources within 1..20 (by
// `lenience`), and the answer language chosen (answer_language). Only the question's checks
// and, under Refuse, the view and the number of sources can fail: an Invalid error whose
// message, shown without its kind, tells what to change.
Result<void> check_ask(AskRequest& request, Lenience lenience);

// The language an answer is asked in: an absent, empty or exactly "auto" language is
// detected from the question ("en" or none); any other value is passed on as sent,
// untrimmed and in its own case.
std::optional<std::string> answer_language(const std::optional<std::string>& lang,
                                           std::string_view question);

// The chat service's answer, with `embed_ms` set by the engine.
using AskResponse = services::chat_service::ChatAnswer;

}  // namespace quillmere::engine
