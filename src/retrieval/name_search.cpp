/*
 * Adds name-based hits to the recall hits: the store looks up candidate rows by the terms, and
 * each row is then scored in memory before it is merged.
 */
#include "retrieval/name_search.hpp"

#include "retrieval/name_match.hpp"
#include "storage/sqlite/retrieval_reads.hpp"

namespace quillmere::retrieval {

Result<void> add_name_matches(const storage::sqlite::DbPool& pool,
                              std::span<const std::string> terms, std::string_view question,
                              std::vector<SearchHit>& hits) {
  if (terms.empty()) return {};
  std::vector<std::string> texts;
  texts.reserve(terms.size());
  // Only the lookup uses the stripped texts; scoring gets the original terms, so "a_b" is searched
  // as "ab".
  for (const std::string& term : terms) texts.push_back(name_search_text(term));
  auto rows = storage::sqlite::name_matched_first_chunks(pool, texts, kNameMatchRows);
  if (!rows) return fail(rows.error());
  for (const auto& row : *rows) {
    double score = name_match_score(terms, question, row.source_path, row.source_title);
    if (score > 0.0) add_name_match(hits, SearchHit::from_row(row), score);
  }
  return {};
}

}  // namespace quillmere::retrieval
