// Name matching, a step of the retrieval pass: finds notes whose path or title contain the
// question's terms and marks or adds their first chunk with its name score; with its pure
// rules (how well a note's path or title names the question).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "retrieval/hit.hpp"
#include "storage/sqlite/pool.hpp"

namespace quillmere::retrieval {

// Most notes one name search reads; it ranks every note whose names hold a term.
inline constexpr int64_t kNameMatchRows = 20;

// Reads the first chunks of the at most kNameMatchRows notes whose path or title contains any
// term (case ignored) and that name the question best: those whose file name (without
// its extension) or title has the question's name key itself first, then by name score, equal
// ones newest first; notes scoring 0 are not read. Hands each with its name score to
// add_name_match. No terms: nothing is read.
Result<void> add_name_matches(const storage::sqlite::DbPool& pool,
                              std::span<const std::string> terms, std::string_view question,
                              std::vector<SearchHit>& hits);

// 1.0 when the question's name key equals the key of the file name (without its extension) or
// of the title, or, having five or more characters, lies inside the path's or the title's key;
// otherwise 0.9 × the share of the terms that are no function words (is_function_word) found
// in the lower-cased path or title when at least two of them and three quarters match; else 0.
double name_match_score(std::span<const std::string> terms, std::string_view question,
                        std::string_view source_path, std::string_view source_title);

// Only the letters, digits and combining marks of `text` (of every script), each lower-cased.
std::string normalize_name_key(std::string_view text);

// What a name must contain to match one term: the term without "%" and "_" (so a term of
// only those matches every name).
std::string name_search_text(std::string_view term);

// Raises the name score of the hit of the same chunk, or appends `matched` (a hit built from
// the name-matched row) with the score; a score of 0 or less changes nothing.
void add_name_match(std::vector<SearchHit>& hits, SearchHit matched, double score);

}  // namespace quillmere::retrieval
