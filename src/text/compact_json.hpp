// The one compact form in which JSON values are written: to the database, to the language
// model and on the agent server's wire.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace quillmere::text {

// No white space; characters written as UTF-8, invalid bytes as U+FFFD (never a throw).
std::string to_compact_json(const nlohmann::json& value);

}  // namespace quillmere::text
