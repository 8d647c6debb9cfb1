// The name-matching step of a retrieval pass: finds notes whose path or title contain the
// question's terms and marks or adds their first chunk with its name score.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "retrieval/hit.hpp"
#include "storage/sqlite/pool.hpp"

namespace quillmere::retrieval {

// Most notes one name search reads.
inline constexpr int64_t kNameMatchRows = 20;

// Reads the first chunks of at most kNameMatchRows notes (newest first) whose path or title
// contains any term (ASCII case ignored), and hands each with its name score to add_name_match.
// No terms: nothing is read.
Result<void> add_name_matches(const storage::sqlite::DbPool& pool,
                              std::span<const std::string> terms, std::string_view question,
                              std::vector<SearchHit>& hits);

}  // namespace quillmere::retrieval
