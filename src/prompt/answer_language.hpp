// Which language an answer is written in: English only when asked for "en", Chinese otherwise.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmere::prompt {

// True when `lang` is exactly two bytes equal to "en" in any ASCII case; absent, empty, "zh",
// "en-US" and everything else mean Chinese.
bool is_english(std::optional<std::string_view> lang);

// "en" when the question has at least one ASCII letter and no CJK ideograph; absent (Chinese)
// otherwise.
std::optional<std::string> detect_answer_language(std::string_view question);

}  // namespace quillmere::prompt
