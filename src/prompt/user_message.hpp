// The single user message of an answering call: the evidence blocks between two banners, the
// question, and the notes that steer the model when evidence is weak or missing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "retrieval/planner/intent.hpp"

namespace quillmere::prompt {

// `context` is the rendered evidence blocks, copied unchanged; `hint` (from `glossary_hint`) is
// appended after a blank line when present.
std::string user_message(std::string_view question, std::string_view context,
                         retrieval::EvidenceStatus evidence, std::optional<std::string_view> hint);

}  // namespace quillmere::prompt
