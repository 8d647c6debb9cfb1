// The rules every front end's request is checked by: how long a question or query may be,
// how many sources an answer may rest on, and which views exist. The window refuses a value
// outside them; the agent server moves it to the nearest allowed one (`Lenience`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "domain/enums.hpp"
#include "error.hpp"

namespace quillmere::engine {

// What a check does with a number of sources outside its range or a view it does not know.
enum class Lenience : std::uint8_t {
  // The window's rule: the value is refused, so that the page shows what to change.
  Refuse,
  // The agent server's rule: the number is moved to the nearer end of the range and an
  // unknown view means all, so that an agent's call still gets an answer.
  Adjust,
};

// The longest question or query taken, in characters: some words or a passage, never a
// document, so that no request embeds, scans, stores or logs megabytes.
inline constexpr std::size_t kMaxQuestionChars = 4000;
// The numbers of sources (final hits) a request may ask for.
inline constexpr std::size_t kFewestSources = 1;
inline constexpr std::size_t kMostSources = 20;

// Refuses a text longer than `max_chars` characters: "the {label} is {n} characters long;
// shorten it to at most {max_chars} characters".
Result<void> check_text_length(std::string_view label, std::string_view text,
                               std::size_t max_chars);

// The checks a question and a search share, in this order; the request is completed in place
// only when all pass, else the first failure is an Invalid error:
// - `text`: trimmed of white space; blank fails with "the {label} must not be empty", longer
//   than kMaxQuestionChars with check_text_length's message.
// - `view_name` (trimmed, any letter case) is resolved into `view`; absent means all. A name
//   that matches no collection, the empty one included, fails under Refuse with "unknown
//   knowledge view: {name} (expected all / my_opinion_lib / material_lib / timeline_lib /
//   archive_lib)" and means all under Adjust.
// - `limit`: absent stays absent (the configured FINAL_K); outside kFewestSources..kMostSources
//   it fails under Refuse with "the number of sources must be between 1 and 20" and becomes
//   the nearer end under Adjust.
Result<void> check_request(std::string_view label, std::string& text,
                           const std::optional<std::string>& view_name, domain::Collection& view,
                           std::optional<std::size_t>& limit, Lenience lenience);

}  // namespace quillmere::engine
