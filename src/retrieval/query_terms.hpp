// Keywords of a question: the lower-case terms name matching tests against note names,
// and the keyword query of the automatic retry and the chat service's semantic retry.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::retrieval {

// ASCII tokens holding a digit and segmented words (at least two characters each),
// lower-case, segment by segment, adjacent repeats removed.
std::vector<std::string> extract_query_terms(std::string_view question);

// The segmented keywords of the question without stop words, joined by single blanks;
// nothing when there are none or they equal the lower-cased question itself.
std::optional<std::string> keyword_retry_query(std::string_view question);

// One step over the blank-separated words of a segmented text: returns the next keyword
// (edges stripped, lower-case, two or more characters, not a stop word) and advances `rest`
// past it, or nothing at the end.
std::optional<std::string> keyword_terms_next(std::string_view& rest);

}  // namespace quillmere::retrieval
