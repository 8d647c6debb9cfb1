// The one compact form in which JSON values are written: to the database, to the language
// model and on the agent server's wire.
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
