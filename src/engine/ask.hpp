// A question to the engine and what it answers.
#pragma once

#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "domain/enums.hpp"
#include "services/chat_service/chat_service.hpp"

namespace quillmere::engine {

struct AskRequest {
  std::string question;  // used unchanged: embedded, answered and stored as asked
  domain::Collection collection = domain::Collection::All;
  std::optional<std::size_t> final_k = std::nullopt;
  std::optional<bool> prefer_opinion = std::nullopt;
  std::optional<bool> time_decay = std::nullopt;
  // The session that records the exchange; none stores nothing. A given one (even empty)
  // must exist.
  std::optional<std::string> session_id = std::nullopt;
  std::optional<std::string> lang = std::nullopt;
  // A stop request ends the question early (the chat service's AskOptions::cancel); one made
  // before the question got the engine fails it with the chat service's cancelled_error()
  // (reason ErrorReason::Cancelled).
  std::stop_token cancel = {};
};

// The language an answer is asked in: an absent, empty or exactly "auto" language is
// detected from the question ("en" or none); any other value is passed on as sent,
// untrimmed and in its own case.
std::optional<std::string> answer_language(const std::optional<std::string>& lang,
                                           std::string_view question);

// The chat service's answer, with `embed_ms` set by the engine.
using AskResponse = services::chat_service::ChatAnswer;

}  // namespace quillmere::engine
