// Small Unicode text rules shared across modules: white space, trimming, ASCII case.
#pragma once

#include <string>
#include <string_view>

namespace quillmere::text {

// The Unicode White_Space property.
bool is_white_space(char32_t cp);

// Removes leading and trailing Unicode white space.
std::string_view trim(std::string_view s);

// A to Z become a to z; every other byte stays.
std::string ascii_lowercase(std::string_view s);

// Full Unicode lower-casing, independent of any locale.
std::string lowercase(std::string_view s);

// The Unicode Alphabetic property.
bool is_alphabetic(char32_t cp);
// Alphabetic, or a number (general category N: decimal digit, letter number, other number).
bool is_alphanumeric(char32_t cp);

bool is_blank(std::string_view s);

}  // namespace quillmere::text
