// Reading token counts out of response JSON.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillmere::providers::llm {

// A count member: a non-negative integer truncated to its low 32 bits; anything else
// (absent, negative, fractional, not a number) is 0.
uint32_t token_count(const nlohmann::json& object, const char* name);

}  // namespace quillmere::providers::llm

namespace quillmere::providers::llm {

// The value at a JSON pointer such as "/choices/0/delta/content", or nullptr when the
// path does not lead anywhere.
const nlohmann::json* find_pointer(const nlohmann::json& value, std::string_view pointer);

}  // namespace quillmere::providers::llm
