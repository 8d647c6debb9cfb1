// The compact form of a JSON value held as nlohmann JSON: the tags column, the language-model
// requests, the agent server's wire and logs, most desktop command replies. The sources of an
// answer are written by services/answer_sources.hpp instead, which keeps 32-bit scores at their
// own precision (this form would widen 0.3 to 0.30000001192092896).
#pragma once

#include <concepts>
#include <string>

#include <nlohmann/json.hpp>

namespace quillmere::text {

// No white space; characters written as UTF-8, invalid bytes as U+FFFD (never a throw). The
// ordered form keeps its members in the order they were added.
std::string to_compact_json(const nlohmann::json& value);
template <class Json>
requires std::same_as<Json, nlohmann::ordered_json> std::string to_compact_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace quillmere::text
