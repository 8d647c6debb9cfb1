// The system prompt sent with every answering call: the assistant's role and rules, a line
// shaped by the question's intent, and the output-language block.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "retrieval/planner/intent.hpp"

namespace quillmere::prompt {

// The 19 rule lines joined by line feeds, the last one chosen by `intent`; no trailing line feed.
std::string system_prompt(retrieval::QueryIntent intent);

// The system prompt followed by the English block when `is_english(lang)`, else the Chinese one.
std::string system_prompt_with_language(retrieval::QueryIntent intent,
                                        std::optional<std::string_view> lang);

}  // namespace quillmere::prompt
